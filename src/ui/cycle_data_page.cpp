#include "ui/cycle_data_page.h"

#include "records/cycle_ledger.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <vector>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "cycle_data_page")

const QString ACTIVE_SUFFIX = QStringLiteral(".active.csv");

enum Column { COLUMN_CYCLE, COLUMN_CSV, COLUMN_PDF };

struct Row {
    QString name;
    QString csv_path;
    std::optional<QString> pdf_path;
};

// The path made absolute with links resolved; a path that no longer exists stays merely absolute.
QString resolved_path(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

void open_local(const QString& path) {
    const QString file = resolved_path(path);
    if (!QFileInfo(file).isFile()) {
        qCWarning(lc).noquote() << QStringLiteral("Cannot open (missing): %1").arg(file);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void open_dir(const QString& path) {
    const QString dir = resolved_path(path);
    QDir().mkpath(dir);
    QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
}

// Finished cycle files, newest first; equal times keep the later name first.
std::vector<Row> list_rows(const QString& cycles_dir, const QString& graphs_dir) {
    QFileInfoList files = QDir(cycles_dir).entryInfoList({QStringLiteral("*.csv")}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        return ta != tb ? ta > tb : a.fileName() > b.fileName();
    });
    std::vector<Row> rows;
    for (const QFileInfo& file : qAsConst(files)) {
        // The ledger lives beside the cycle files but is no cycle.
        if (file.fileName().endsWith(ACTIVE_SUFFIX) || file.fileName() == LEDGER_FILE_NAME) {
            continue;
        }
        const QString pdf = QDir(graphs_dir).filePath(file.completeBaseName() + QStringLiteral(".pdf"));
        rows.push_back(Row{file.fileName(), file.filePath(),
                           QFileInfo(pdf).isFile() ? std::optional<QString>(pdf) : std::nullopt});
    }
    return rows;
}

}  // namespace

CycleDataPage::CycleDataPage(QWidget* parent)
    : QWidget(parent),
      path_label_(new QLabel(this)),
      btn_cycles_(new QPushButton(QStringLiteral("Open cycles folder"), this)),
      btn_graphs_(new QPushButton(QStringLiteral("Open graphs folder"), this)),
      btn_refresh_(new QPushButton(QStringLiteral("Refresh list"), this)),
      table_(new QTableWidget(0, 3, this)) {
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Open saved cycle logs (CSV) and generated reports (PDF). "
                                            "Folders follow Settings → Data root."),
                             this);
    intro->setObjectName(QStringLiteral("intro_label"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    path_label_->setObjectName(QStringLiteral("path_label"));
    path_label_->setWordWrap(true);
    path_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(path_label_);

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(btn_cycles_);
    buttons->addWidget(btn_graphs_);
    buttons->addWidget(btn_refresh_);
    buttons->addStretch();
    layout->addLayout(buttons);

    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Cycle"), QStringLiteral("CSV"), QStringLiteral("PDF")});
    table_->horizontalHeader()->setSectionResizeMode(COLUMN_CYCLE, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(COLUMN_CSV, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(COLUMN_PDF, QHeaderView::ResizeToContents);
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table_, 1);

    connect(btn_cycles_, &QPushButton::clicked, this, &CycleDataPage::on_open_cycles);
    connect(btn_graphs_, &QPushButton::clicked, this, &CycleDataPage::on_open_graphs);
    connect(btn_refresh_, &QPushButton::clicked, this, &CycleDataPage::refresh_table);
}

void CycleDataPage::set_paths(const QString& cycles_dir, const QString& graphs_dir) {
    cycles_dir_ = cycles_dir;
    graphs_dir_ = graphs_dir;
    path_label_->setText(QStringLiteral("Cycles: %1\nGraphs / PDF: %2").arg(cycles_dir, graphs_dir));
    refresh_table();
}

void CycleDataPage::refresh_table() {
    table_->setRowCount(0);
    if (!QFileInfo(cycles_dir_).isDir()) {
        return;
    }
    const std::vector<Row> rows = list_rows(cycles_dir_, graphs_dir_);
    table_->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const Row& row = rows[size_t(r)];
        table_->setItem(r, COLUMN_CYCLE, new QTableWidgetItem(row.name));

        auto* open_csv = new QPushButton(QStringLiteral("Open"));
        open_csv->setEnabled(QFileInfo(row.csv_path).isFile());
        connect(open_csv, &QPushButton::clicked, this, [path = row.csv_path] { open_local(path); });
        table_->setCellWidget(r, COLUMN_CSV, open_csv);

        if (row.pdf_path) {
            auto* open_pdf = new QPushButton(QStringLiteral("Open"));
            connect(open_pdf, &QPushButton::clicked, this, [path = *row.pdf_path] { open_local(path); });
            table_->setCellWidget(r, COLUMN_PDF, open_pdf);
        } else {
            table_->setItem(r, COLUMN_PDF, new QTableWidgetItem(QStringLiteral("—")));
        }
    }
}

void CycleDataPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh_table();
}

void CycleDataPage::on_open_cycles() { open_dir(cycles_dir_); }

void CycleDataPage::on_open_graphs() { open_dir(graphs_dir_); }

}  // namespace orvidane
