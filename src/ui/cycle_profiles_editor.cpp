/*
 * Edits cycle profiles in a table with one row each: the name, the number limits, then the tick
 * boxes. Two arrays pair each column's title with a pointer to its profile field, and the
 * headings, add_row() and profiles() all walk them, which keeps column and field matched. The
 * table holds the only working copy; profiles() reads it back and returns either the complete list
 * or a message about the first problem met.
 */
#include "ui/cycle_profiles_editor.h"

#include "base/real_number.h"
#include "base/whitespace.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace orvidane {

namespace {

// The number columns, after the name, in the order of the settings file.
struct NumberColumn {
    const char* title;
    // A pointer to member, applied as profile.*limit, lets one loop fill or read every number
    // field.
    std::optional<double> CycleProfile::*limit;
};

// An entry's position here is its column's position in the table. A new entry needs a larger array
// size, and the flag columns then move right by themselves.
const std::array<NumberColumn, 5> NUMBER_COLUMNS = {{
    {"Exposure min (min)", &CycleProfile::exposure_min_minutes},
    {"Exposure from (°C)", &CycleProfile::exposure_temp_min_c},
    {"Exposure to (°C)", &CycleProfile::exposure_temp_max_c},
    {"RH at end of conditioning min (%)", &CycleProfile::conditioning_rh_min_percent},
    {"Aeration min (min)", &CycleProfile::aeration_min_minutes},
}};

struct FlagColumn {
    const char* title;
    bool CycleProfile::*flag;
};

const std::array<FlagColumn, 2> FLAG_COLUMNS = {{
    {"Heating must pass", &CycleProfile::heating_must_pass},
    {"Leak test must pass", &CycleProfile::leak_test_must_pass},
}};

constexpr int FIRST_NUMBER = 1;
// With five number columns this is 1 + 5 = 6, so the two flags sit in columns 6 and 7 of eight.
constexpr int FIRST_FLAG = FIRST_NUMBER + int(NUMBER_COLUMNS.size());

// An unset limit becomes an empty cell, which profiles() reads back as unset.
QString number_text(const std::optional<double>& value) {
    return value ? profile_number_text(*value) : QString();
}

}  // namespace

CycleProfilesEditor::CycleProfilesEditor(const CycleProfiles& profiles, QWidget* parent)
    : QWidget(parent),
      table(new QTableWidget(0, FIRST_FLAG + int(FLAG_COLUMNS.size()), this)),
      add(new QPushButton(QStringLiteral("&Add profile"), this)),
      remove(new QPushButton(QStringLiteral("Re&move profile"), this)) {
    // The headings are gathered in column order: name, numbers, flags.
    QStringList titles = {QStringLiteral("Cycle name (as the board sends it)")};
    for (const NumberColumn& column : NUMBER_COLUMNS) {
        titles << QString::fromUtf8(column.title);
    }
    for (const FlagColumn& column : FLAG_COLUMNS) {
        titles << QString::fromUtf8(column.title);
    }
    table->setHorizontalHeaderLabels(titles);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (const CycleProfile& profile : profiles) {
        add_row(profile);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table);
    layout->addLayout(buttons);

    // A new profile gets its row at the end, with the name cell opened for typing at once.
    connect(add, &QPushButton::clicked, this, [this] {
        add_row(CycleProfile{});
        table->setCurrentCell(table->rowCount() - 1, 0);
        table->editItem(table->item(table->rowCount() - 1, 0));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // The current row is -1 when no cell is current, and then nothing is removed.
        if (table->currentRow() >= 0) {
            table->removeRow(table->currentRow());
        }
    });
}

// Puts an item in every cell, which profiles() relies on: it uses table->item() without testing
// for null. The table owns the items.
void CycleProfilesEditor::add_row(const CycleProfile& profile) {
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(profile.name));
    for (int i = 0; i < int(NUMBER_COLUMNS.size()); ++i) {
        auto* item = new QTableWidgetItem(number_text(profile.*NUMBER_COLUMNS[size_t(i)].limit));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, FIRST_NUMBER + i, item);
    }
    for (int i = 0; i < int(FLAG_COLUMNS.size()); ++i) {
        auto* item = new QTableWidgetItem;
        // Leaves out ItemIsEditable, so the box can be ticked but no text typed beside it.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(profile.*FLAG_COLUMNS[size_t(i)].flag ? Qt::Checked : Qt::Unchecked);
        table->setItem(row, FIRST_FLAG + i, item);
    }
}

// Checks row by row and stops at the first problem, so a caller never gets part of a list. Within
// a row the numbers come first, then the profile as a whole, then its name against the rows above.
std::variant<CycleProfiles, QString> CycleProfilesEditor::profiles() const {
    CycleProfiles profiles;
    QSet<QString> names;
    for (int row = 0; row < table->rowCount(); ++row) {
        CycleProfile profile;
        profile.name = trim_whitespace(table->item(row, 0)->text());
        // Rows are counted from 1 in messages: the third row without a name reads "Cycle profile 3
        // (no name)".
        const QString where = QStringLiteral("Cycle profile %1 (%2)")
                                  .arg(row + 1)
                                  .arg(profile.name.isEmpty() ? QStringLiteral("no name") : profile.name);
        for (int i = 0; i < int(NUMBER_COLUMNS.size()); ++i) {
            const QString text = trim_whitespace(table->item(row, FIRST_NUMBER + i)->text());
            // An empty cell is no error: the limit stays as a new CycleProfile has it.
            if (text.isEmpty()) {
                continue;
            }
            const std::optional<double> value = parse_real_number(text);
            // Infinity and NaN are refused too, even if the text parses as such.
            if (!value || !std::isfinite(*value)) {
                return QStringLiteral("%1: \"%2\" in \"%3\" is not a number.")
                    .arg(where, text, QString::fromUtf8(NUMBER_COLUMNS[size_t(i)].title));
            }
            profile.*NUMBER_COLUMNS[size_t(i)].limit = *value;
        }
        for (int i = 0; i < int(FLAG_COLUMNS.size()); ++i) {
            profile.*FLAG_COLUMNS[size_t(i)].flag =
                table->item(row, FIRST_FLAG + i)->checkState() == Qt::Checked;
        }
        // Runs once all the fields are filled, since it is given the whole profile.
        if (const std::optional<QString> problem = profile_problem(profile)) {
            return QStringLiteral("%1: %2.").arg(where, *problem);
        }
        // Names are compared exactly after trimming: "Steam" and "Steam " clash, while "Steam" and
        // "steam" count as two.
        if (names.contains(profile.name)) {
            return QStringLiteral("%1: another profile has the same name.").arg(where);
        }
        names.insert(profile.name);
        profiles << profile;
    }
    return profiles;
}

}  // namespace orvidane
