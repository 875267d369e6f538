// The data page's sort: a long list is put in order on the sorting thread, a short one at once, and
// both give the same order, also when lines change while the order is being worked out.

#include "ui/cycle_filter_proxy.h"
#include "ui/cycle_table_model.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace orvidane {
namespace {

// Few distinct values in every column, in every case: most comparisons meet an equal key.
CycleRow make_row(int i) {
    static const char* const names[] = {"Warm 55", "warm 55", "COLD 37", "Cold 37", ""};
    static const char* const numbers[] = {"9", "10", "100", "A7", "a7", "", "0010", "b"};
    static const char* const customers[] = {"St Mary", "st mary", "Riverside", "Ärzte", "ärzte"};
    CycleRow row;
    row.file_name = QStringLiteral("cycle_2019%1.csv").arg((i * 7919) % 100000, 6, 10, QLatin1Char('0'));
    row.csv_path = QStringLiteral("/cycles/") + row.file_name;
    row.pdf_path = QStringLiteral("/graphs/") + row.file_name + QStringLiteral(".pdf");
    row.size = 100 + i % 3;
    row.modified_ms = 1546300800000 + qint64(i % 5) * 1000;
    row.has_report = i % 2 == 0;
    row.facts.cycle_name = QString::fromUtf8(names[i % 5]);
    row.facts.cycle_number = QString::fromUtf8(numbers[i % 8]);
    row.facts.customer = QString::fromUtf8(customers[i % 5]);
    row.facts.department = i % 3 == 0 ? QStringLiteral("CSSD") : QStringLiteral("cssd");
    row.facts.result = CycleResult(i % 5);
    if (i % 6 != 0) {  // some without a dated row, sorted by when they were written
        const QDateTime start(QDate(2019, 1, 1 + i % 4), QTime(6, 0), Qt::UTC);
        row.facts.started = start;
        row.facts.ended = start.addSecs(3600 * (i % 3));
    }
    row.ledger_seq = i % 4;
    index_cycle_row(row);
    return row;
}

std::vector<CycleRow> make_rows(int first, int count) {
    std::vector<CycleRow> rows;
    for (int i = first; i < first + count; ++i) {
        rows.push_back(make_row(i));
    }
    return rows;
}

// The file names in the order shown.
QStringList order_of(const CycleFilterProxy& proxy) {
    QStringList files;
    for (int r = 0; r < proxy.rowCount(); ++r) {
        files << proxy.index(r, int(CycleColumn::file)).data().toString();
    }
    return files;
}

// A model with its two views: one sorting on the sorting thread from the first line, one always at once.
struct Sorted {
    CycleTableModel model;
    CycleFilterProxy background;
    CycleFilterProxy foreground;

    explicit Sorted(int rows) {
        model.merge_rows(make_rows(0, rows), false);
        background.set_background_sort_rows(0);
        foreground.set_background_sort_rows(std::numeric_limits<int>::max());
        background.setSourceModel(&model);
        foreground.setSourceModel(&model);
    }

    void sort_both(int column, Qt::SortOrder order) {
        QSignalSpy done(&background, &CycleFilterProxy::sorted);
        background.sort(column, order);
        ASSERT_TRUE(done.count() > 0 || done.wait(30000));
        foreground.sort(column, order);
    }
};

struct SortCase {
    CycleColumn column;
    Qt::SortOrder order;
};

class SortOnTheThread : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortOnTheThread, GivesTheOrderOfTheSortAtOnce) {
    Sorted sorted(600);
    sorted.sort_both(int(GetParam().column), GetParam().order);
    const QStringList shown = order_of(sorted.background);
    EXPECT_EQ(shown.size(), 600);
    EXPECT_EQ(shown, order_of(sorted.foreground));
}

std::vector<SortCase> every_column() {
    std::vector<SortCase> cases;
    for (int column = 0; column < int(CycleColumn::count); ++column) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            cases.push_back({CycleColumn(column), order});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryColumn, SortOnTheThread, ::testing::ValuesIn(every_column()));

// Numbers as numbers before other texts, texts whatever their case, and equal keys by file name.
TEST(CycleFilterProxy, KeysCompareAsTheColumnMeansThem) {
    CycleTableModel model;
    std::vector<CycleRow> rows;
    const std::pair<const char*, const char*> cells[] = {{"e.csv", "b"}, {"d.csv", "10"}, {"c.csv", "A7"},
                                                         {"b.csv", "9"}, {"a.csv", "a7"}, {"f.csv", "0010"}};
    for (const auto& [file, number] : cells) {
        CycleRow row;
        row.file_name = QString::fromUtf8(file);
        row.csv_path = QStringLiteral("/cycles/") + row.file_name;
        row.facts.cycle_number = QString::fromUtf8(number);
        index_cycle_row(row);
        rows.push_back(row);
    }
    model.merge_rows(rows, false);
    for (const int background_rows : {0, std::numeric_limits<int>::max()}) {
        CycleFilterProxy proxy;
        proxy.set_background_sort_rows(background_rows);
        proxy.setSourceModel(&model);
        QSignalSpy done(&proxy, &CycleFilterProxy::sorted);
        proxy.sort(int(CycleColumn::cycle_number), Qt::AscendingOrder);
        ASSERT_TRUE(done.count() > 0 || done.wait(30000));
        EXPECT_EQ(order_of(proxy),
                  (QStringList{QStringLiteral("b.csv"), QStringLiteral("d.csv"), QStringLiteral("f.csv"),
                               QStringLiteral("a.csv"), QStringLiteral("c.csv"), QStringLiteral("e.csv")}))
            << "sorted on the sorting thread: " << (background_rows == 0);
    }
}

// Texts compare as Qt compares them without case; lines alike go by file name.
TEST(CycleFilterProxy, TextColumnsIgnoreCase) {
    for (const CycleColumn column :
         {CycleColumn::cycle_name, CycleColumn::customer, CycleColumn::department}) {
        Sorted sorted(300);
        sorted.sort_both(int(column), Qt::AscendingOrder);
        for (int r = 1; r < sorted.background.rowCount(); ++r) {
            const QString a = sorted.background.index(r - 1, int(column)).data().toString();
            const QString b = sorted.background.index(r, int(column)).data().toString();
            const int compared = QString::compare(a, b, Qt::CaseInsensitive);
            ASSERT_LE(compared, 0) << a.toStdString() << " before " << b.toStdString();
            if (compared == 0) {
                EXPECT_LT(sorted.background.index(r - 1, int(CycleColumn::file)).data().toString(),
                          sorted.background.index(r, int(CycleColumn::file)).data().toString());
            }
        }
    }
}

// Lines added while the sorting thread works: the order shown still holds every line, sorted.
TEST(CycleFilterProxy, LinesThatChangeDuringTheSortAreSortedToo) {
    Sorted sorted(400);
    QSignalSpy done(&sorted.background, &CycleFilterProxy::sorted);
    sorted.background.sort(int(CycleColumn::customer), Qt::AscendingOrder);
    sorted.model.merge_rows(make_rows(400, 50), false);  // before the sorting thread's answer is taken
    ASSERT_TRUE(done.wait(30000));
    sorted.foreground.sort(int(CycleColumn::customer), Qt::AscendingOrder);
    EXPECT_EQ(order_of(sorted.background).size(), 450);
    EXPECT_EQ(order_of(sorted.background), order_of(sorted.foreground));

    // A change after the sort moves the changed lines, as a sort at once would place them.
    sorted.sort_both(int(CycleColumn::archived), Qt::DescendingOrder);
    sorted.model.set_archived_seq(2);
    EXPECT_EQ(order_of(sorted.background), order_of(sorted.foreground));
}

}  // namespace
}  // namespace orvidane
