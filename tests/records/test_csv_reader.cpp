/*
 * Runs one table of CSV texts through two readers, one working on a QString and one on UTF-8
 * bytes, and expects the same records from both. Both tests drain their reader until next_record
 * yields nothing, then compare the whole list, so a missing or extra record fails just as a wrong
 * field does. A row added to the table is checked against both readers.
 */
#include "records/csv_reader.h"

#include <gtest/gtest.h>

namespace orvidane {
namespace {

struct ReaderCase {
    const char* name;
    QString text;
    QList<QStringList> records;
};

class ReadCsv : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReadCsv, Records) {
    CsvReader reader(GetParam().text);
    QList<QStringList> records;
    // A blank line gives an empty record that must still test true here, or the loop would stop
    // early: "\r\na\r\n\n\r" has to yield four records, of which only the second has a field.
    while (const auto record = reader.next_record()) {
        records << *record;
    }
    EXPECT_EQ(records, GetParam().records);
}

// The byte reader splits the UTF-8 of the same text into the UTF-8 of the same fields.
TEST_P(ReadCsv, SameRecordsFromTheBytes) {
    // The reader is given a view into this array, so the array needs a name and must outlive the
    // loop.
    const QByteArray bytes = GetParam().text.toUtf8();
    CsvByteReader reader(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QList<QStringList> records;
    while (const std::vector<std::string_view>* fields = reader.next_record()) {
        QStringList record;
        for (const std::string_view field : *fields) {
            // A string_view carries no terminator, so the length has to go along with the pointer.
            record << QString::fromUtf8(field.data(), int(field.size()));
        }
        records << record;
    }
    EXPECT_EQ(records, GetParam().records);
}

// In "a""b"c the doubled quote stands for one quote and the c after the closing quote is appended,
// giving a"bc. Splitting the literal before the C keeps that letter out of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCsv,
    ::testing::Values(ReaderCase{"empty", "", {}},
                      ReaderCase{"crlf_rows", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
                      ReaderCase{"lf_cr_and_no_final_break", "a\nb\rc", {{"a"}, {"b"}, {"c"}}},
                      ReaderCase{"blank_lines_are_empty_records", "\r\na\r\n\n\r", {{}, {"a"}, {}, {}}},
                      ReaderCase{"empty_fields", ",,\r\n", {{"", "", ""}}},
                      ReaderCase{"trailing_comma_at_end", "a,", {{"a", ""}}},
                      ReaderCase{"doubled_quotes_and_text_after_quotes_in_one_record",
                                 "\"a\"\"b\"c,\"\"\"\",\"x\"y\"z\"\r\n\"\"\"q\",r",
                                 {{"a\"bc", "\"", "xy\"z\""}, {"\"q", "r"}}},
                      ReaderCase{"quoted_comma_and_doubled_quote",
                                 "\"x,y\",\"say \"\"hi\"\"\"\r\n",
                                 {{"x,y", "say \"hi\""}}},
                      ReaderCase{"line_breaks_inside_quotes", "\"a\r\nb\",c\r\nd", {{"a\r\nb", "c"}, {"d"}}},
                      ReaderCase{"empty_quoted_field", "\"\"\r\n", {{""}}},
                      ReaderCase{"blanks_kept", " a , b \r\n", {{" a ", " b "}}},
                      ReaderCase{"quote_inside_unquoted_field_is_text", "ab\"c,d\r\n", {{"ab\"c", "d"}}},
                      ReaderCase{"text_after_closing_quote_is_appended", "\"ab\"cd,e\r\n", {{"abcd", "e"}}},
                      ReaderCase{"unterminated_quote_runs_to_the_end", "a,\"bc\r\nd", {{"a", "bc\r\nd"}}},
                      ReaderCase{"non_ascii",
                                 QString::fromUtf8("\xC2\xB0"
                                                   "C,\xCE\xA9\r\n"),
                                 {{QString::fromUtf8("\xC2\xB0"
                                                     "C"),
                                   QString::fromUtf8("\xCE\xA9")}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvidane
