/*
 * Orders and searches the cycle list for its view. Sorting a long list copies each line's key and
 * file name, ranks the copies on the worker's thread and returns through a queued call to
 * on_ranked(), which stores the ranks before the base class sorts, so that lessThan() compares two
 * integers. Short lists, and a column whose ranks are still current, go straight to the base
 * class. The ticket and the model's version decide whether a returning order still counts.
 */
#include "ui/cycle_filter_proxy.h"

#include <QThread>

#include <algorithm>
#include <numeric>

namespace orvidane {

namespace {

// A copy of what the order depends on, so that the worker never reads the model, which may change
// meanwhile.
struct RankItem {
    CycleSortKey key;
    QString file;
};

// Equal keys go by file name, which holds the start: the same order whatever came first.
bool item_less(const RankItem& a, const RankItem& b) {
    if (a.key < b.key) {
        return true;
    }
    return !(b.key < a.key) && a.file < b.file;
}

// Sorts indexes rather than items, then gives each item its position. Items (5, "b"), (3, "a"),
// (5, "b") get the ranks 1, 0, 1: equal key and file share the first one's rank.
CycleFilterProxy::Ranks rank_items(const std::vector<RankItem>& items) {
    std::vector<int> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&items](int a, int b) { return item_less(items[size_t(a)], items[size_t(b)]); });
    CycleFilterProxy::Ranks ranks(items.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // In sorted order the previous item is never greater, so "not less" means equal here.
        const bool alike = i > 0 && !item_less(items[size_t(order[i - 1])], items[size_t(order[i])]);
        ranks[size_t(order[i])] = alike ? ranks[size_t(order[i - 1])] : int(i);
    }
    return ranks;
}

}  // namespace

CycleFilterProxy::CycleFilterProxy(QObject* parent)
    : QSortFilterProxyModel(parent), thread_(std::make_unique<QThread>()), worker_(new QObject()) {
    // The worker has no parent because Qt refuses to move an object that has one; the finished
    // signal deletes it instead.
    worker_->moveToThread(thread_.get());
    connect(thread_.get(), &QThread::finished, worker_, &QObject::deleteLater);
    thread_->setObjectName(QStringLiteral("CycleSort"));
    thread_->start();
}

CycleFilterProxy::~CycleFilterProxy() {
    // quit() only ends the event loop: a ranking already running is completed first, and wait()
    // blocks until then.
    thread_->quit();
    thread_->wait();
}

const CycleTableModel* CycleFilterProxy::model() const {
    // The cast is unchecked, so the source model has to be a CycleTableModel; with no source set
    // the result is null.
    return static_cast<const CycleTableModel*>(sourceModel());
}

void CycleFilterProxy::sort(int column, Qt::SortOrder order) {
    const CycleTableModel* source = model();
    // The direction is not part of the test: ranks are ascending and the base class reverses them,
    // so turning a column round needs no new ranking.
    const bool known = column == ranks_column_ && source != nullptr && source->version() == ranks_version_;
    if (source == nullptr || column < 0 || column >= int(CycleColumn::count) || known ||
        source->rowCount() < background_rows_) {
        ++ticket_;  // an order still being worked out no longer counts
        QSortFilterProxyModel::sort(column, order);
        emit sorted();
        return;
    }
    const quint64 ticket = ++ticket_;
    const quint64 version = source->version();
    std::vector<RankItem> items;
    items.reserve(size_t(source->rowCount()));
    for (int i = 0; i < source->rowCount(); ++i) {
        const CycleRow& row = source->row(i);
        items.push_back({cycle_sort_key(row, CycleColumn(column)), row.file_name});
    }
    // The proxy outlives the worker's task: its destructor waits for the thread.
    QMetaObject::invokeMethod(
        worker_,
        [this, ticket, column, order, version, items = std::move(items)] {
            Ranks ranks = rank_items(items);
            QMetaObject::invokeMethod(
                this,
                [this, ticket, column, order, version, ranks = std::move(ranks)] {
                    on_ranked(ticket, column, order, version, ranks);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void CycleFilterProxy::on_ranked(quint64 ticket, int column, Qt::SortOrder order, quint64 version,
                                 const Ranks& ranks) {
    // Of three quick requests with tickets 1, 2 and 3, only the reply carrying 3 gets past here.
    if (ticket != ticket_) {
        return;
    }
    if (version != model()->version()) {
        sort(column, order);  // the lines changed meanwhile: their order is worked out again
        return;
    }
    ranks_ = ranks;
    ranks_column_ = column;
    ranks_version_ = version;
    QSortFilterProxyModel::sort(column, order);
    emit sorted();
}

bool CycleFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const CycleTableModel* source = model();
    const size_t a = size_t(left.row());
    const size_t b = size_t(right.row());
    // Ranks are indexed by source row, so they hold only for this column and version; otherwise
    // both keys are built anew for each comparison.
    if (left.column() == ranks_column_ && source->version() == ranks_version_ && a < ranks_.size() &&
        b < ranks_.size()) {
        return ranks_[a] < ranks_[b];
    }
    const auto column = CycleColumn(left.column());
    const CycleRow& x = source->row(int(a));
    const CycleRow& y = source->row(int(b));
    return item_less({cycle_sort_key(x, column), x.file_name}, {cycle_sort_key(y, column), y.file_name});
}

void CycleFilterProxy::set_search(const QString& text) {
    // " Steam " and "steam" both become "steam", so such a change does not filter again.
    const QString search = text.trimmed().toCaseFolded();
    if (search == search_) {
        return;
    }
    search_ = search;
    // One new layout: filtering in place would remove and insert the scattered matches one run at
    // a time, each run making the view walk all its rows.
    invalidate();
}

bool CycleFilterProxy::filterAcceptsRow(int source_row, const QModelIndex&) const {
    if (search_.isEmpty()) {
        return true;
    }
    return cycle_row_matches(model()->row(source_row), search_);
}

}  // namespace orvidane
