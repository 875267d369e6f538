#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvidane {

// Reads records from CSV text in the common dialect: comma-separated fields, a field in double
// quotes may hold commas, line breaks and doubled quotes, and a record ends at CR LF, LF or CR.
// Lenient like common spreadsheet readers: a quote inside an unquoted field is kept as text, text
// after a closing quote is appended to the field, and an unterminated quote runs to the end.
class CsvReader {
public:
    explicit CsvReader(QString text);

    // The next record; a blank line gives an empty record; nothing at the end of the text.
    std::optional<QStringList> next_record();

private:
    QString text_;
    int pos_ = 0;
};

// The same dialect read from UTF-8 bytes without a string per field: the separators are ASCII and
// never part of a multi-byte character, so each field is the UTF-8 of the field CsvReader gives.
class CsvByteReader {
public:
    // The bytes must outlive the reader.
    explicit CsvByteReader(std::string_view bytes);

    // The next record's fields, views into the bytes or, for a field that quotes were taken out of,
    // into the reader's own buffer; valid until the next call. Nothing at the end of the bytes.
    const std::vector<std::string_view>* next_record();

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> fields_;
    std::string unquoted_;
    // The fields in unquoted_, by index and offset: their views are made once it no longer grows.
    std::vector<std::pair<std::size_t, std::size_t>> spilled_;
};

}  // namespace orvidane
