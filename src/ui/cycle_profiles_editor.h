#pragma once

#include "records/cycle_check.h"

#include <QString>
#include <QWidget>

#include <variant>

class QPushButton;
class QTableWidget;

namespace orvidane {

// The cycle profiles as a table, one row per cycle name: the five limits as numbers (a blank cell is
// a limit not checked) and the two pass requirements as check boxes.
class CycleProfilesEditor : public QWidget {
    Q_OBJECT

public:
    explicit CycleProfilesEditor(const CycleProfiles& profiles, QWidget* parent = nullptr);

    // The profiles as edited, or the first reason they cannot be used, naming its row; nothing is
    // ever taken half.
    std::variant<CycleProfiles, QString> profiles() const;

    QTableWidget* table;
    QPushButton* add;
    QPushButton* remove;

private:
    void add_row(const CycleProfile& profile);
};

}  // namespace orvidane
