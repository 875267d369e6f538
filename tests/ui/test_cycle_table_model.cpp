// The data page's lines: a listing merged in parts keeps what it holds, takes what changed, drops
// only the files gone, and leaves alone the lines that batches of files read added meanwhile.

#include "ui/cycle_table_model.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace orvidane {
namespace {

CycleRow read_row(const char* name, qint64 size = 10, const char* cycle = "Warm") {
    CycleRow row;
    row.file_name = QString::fromUtf8(name);
    row.csv_path = QStringLiteral("/cycles/") + row.file_name;
    row.pdf_path = QStringLiteral("/graphs/") + row.file_name + QStringLiteral(".pdf");
    row.size = size;
    row.modified_ms = 1546300800000;
    row.facts.cycle_name = QString::fromUtf8(cycle);
    index_cycle_row(row);
    return row;
}

CycleRow unread_row(const char* name) {
    CycleRow row = read_row(name);
    row.unread = true;
    return row;
}

// "file: cycle name" of every line, in the model's order.
QStringList lines(const CycleTableModel& model) {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) {
        out << model.row(i).file_name + QStringLiteral(": ") + model.row(i).facts.cycle_name;
    }
    return out;
}

TEST(CycleTableModel, AListingInPartsDropsOnlyTheFilesGone) {
    CycleTableModel model;
    model.merge_rows({read_row("a"), read_row("b"), read_row("c"), read_row("d")}, false);
    // a changed, b and d gone, e new and still to be read.
    const std::vector<CycleRow> listing = {read_row("a", 20, "Cold"), read_row("c"), unread_row("e")};
    model.begin_listing();
    model.merge_listing_part(listing, 0, 1);
    model.merge_rows({read_row("f")}, false);  // a batch of files read, between two parts
    model.merge_listing_part(listing, 1, listing.size());
    model.end_listing();
    EXPECT_EQ(lines(model),
              (QStringList{QStringLiteral("a: Cold"), QStringLiteral("c: Warm"), QStringLiteral("f: Warm")}));

    // The same listing in one go, then the batch, gives the same lines.
    CycleTableModel whole;
    whole.merge_rows({read_row("a"), read_row("b"), read_row("c"), read_row("d")}, false);
    whole.merge_rows(listing, true);
    whole.merge_rows({read_row("f")}, false);
    EXPECT_EQ(lines(whole), lines(model));
}

TEST(CycleTableModel, ALineRemovedDuringAListingKeepsTheOthersInStep) {
    CycleTableModel model;
    model.merge_rows({read_row("a"), read_row("b")}, false);
    VerifyReport report;
    RecordCheck gone;
    gone.file = QStringLiteral("z");
    gone.path = QStringLiteral("/cycles/z");
    gone.status = RecordStatus::MISSING;
    report.records << gone;
    model.set_report(report, QStringLiteral("/graphs"));  // adds the check's own line for z
    model.merge_rows({read_row("c")}, false);             // after z's line
    ASSERT_EQ(model.rowCount(), 4);
    const std::vector<CycleRow> listing = {read_row("c"), read_row("a")};
    model.begin_listing();
    model.merge_listing_part(listing, 0, 1);
    model.set_report(std::nullopt, QStringLiteral("/graphs"));  // z's line goes: c moves up
    model.merge_listing_part(listing, 1, 2);
    model.end_listing();
    EXPECT_EQ(lines(model), (QStringList{QStringLiteral("a: Warm"), QStringLiteral("c: Warm")}));
}

}  // namespace
}  // namespace orvidane
