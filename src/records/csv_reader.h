#pragma once

#include <QString>
#include <QStringList>

#include <optional>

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

}  // namespace orvidane
