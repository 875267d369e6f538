// The report's CSV reader on arbitrary text: it must end, never crash, and every record it gives
// must come back unchanged after writing it with the cycle file's row writer and reading it again.
#include "records/csv_cycle_logger.h"
#include "records/csv_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvidane;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CsvReader reader(text);
    int records = 0;
    while (const auto record = reader.next_record()) {
        // Each record takes at least one character, so the reader always ends.
        if (++records > text.size()) {
            std::abort();
        }
        // One empty field is written as a bare line break, which reads back as a blank line.
        if (record->size() == 1 && record->first().isEmpty()) {
            continue;
        }
        const QByteArray row = detail::csv_row(*record);
        CsvReader again(QString::fromUtf8(row.constData(), row.size()));  // the size keeps NUL characters
        const auto read_back = again.next_record();
        if (!read_back || *read_back != *record || again.next_record()) {
            std::abort();
        }
    }
    return 0;
}
