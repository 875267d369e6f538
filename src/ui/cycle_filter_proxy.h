#pragma once

#include "ui/cycle_table_model.h"

#include <QSortFilterProxyModel>
#include <QString>

#include <memory>
#include <vector>

class QThread;

namespace orvidane {

// Sorts by the model's keys and keeps the rows whose text holds the search, whatever its case. A
// row's text is made once, not formatted again for each search. A long list is put in order on a
// thread of its own: the window then only takes each row's place from it, and answers meanwhile.
class CycleFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit CycleFilterProxy(QObject* parent = nullptr);
    // Waits for a sort under way on the sorting thread.
    ~CycleFilterProxy() override;

    CycleFilterProxy(const CycleFilterProxy&) = delete;
    CycleFilterProxy& operator=(const CycleFilterProxy&) = delete;

    void set_search(const QString& text);
    // Shows the lines in this order: at once for a short list, once the sorting thread has the
    // order for a long one (sorted() then follows).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Lists of at least this many lines are put in order on the sorting thread.
    void set_background_sort_rows(int rows) { background_rows_ = rows; }

    // Each line's place in a column's order (its key, then its file name); lines alike share one.
    using Ranks = std::vector<int>;

signals:
    // A sort asked for is shown.
    void sorted();

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    const CycleTableModel* model() const;
    void on_ranked(quint64 ticket, int column, Qt::SortOrder order, quint64 version, const Ranks& ranks);

    QString search_;
    int background_rows_ = 2000;
    std::unique_ptr<QThread> thread_;
    QObject* worker_;     // lives on thread_
    quint64 ticket_ = 0;  // the latest sort asked for
    // Each source line's place in the order of ranks_column_, while the model is at ranks_version_.
    Ranks ranks_;
    int ranks_column_ = -1;
    quint64 ranks_version_ = 0;
};

}  // namespace orvidane
