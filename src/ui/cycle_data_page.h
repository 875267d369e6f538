#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QShowEvent;
class QTableWidget;

namespace orvidane {

// The "Data & reports" tab: the finished cycle CSV files, newest first, each with buttons that open
// it and its PDF report, and buttons that open the two folders. It opens files through the desktop's
// default applications and never reads them.
class CycleDataPage : public QWidget {
    Q_OBJECT

public:
    explicit CycleDataPage(QWidget* parent = nullptr);

    // Stores both folders, shows them and rebuilds the list.
    void set_paths(const QString& cycles_dir, const QString& graphs_dir);
    // Rebuilds the list from the folders as they are now.
    void refresh_table();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void on_open_cycles();
    void on_open_graphs();

    QString cycles_dir_;
    QString graphs_dir_;
    QLabel* path_label_;
    QPushButton* btn_cycles_;
    QPushButton* btn_graphs_;
    QPushButton* btn_refresh_;
    QTableWidget* table_;
};

}  // namespace orvidane
