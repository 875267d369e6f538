/*
 * Opens a one-page A4 libharu document, converts text to the single-byte encoding of its fonts and
 * returns the finished PDF as bytes. An error during drawing does not interrupt the caller: the
 * callback stores it in the caller's PdfErrors, and pdf_document_bytes turns it into a ReportError
 * at the end. The document keeps the address of that PdfErrors, which must therefore outlive it.
 */
#include "report/pdf_document.h"

#include "report/graph_builder.h"

#include <QHash>
#include <QVector>

namespace orvidane {

namespace {

void on_hpdf_error(HPDF_STATUS error, HPDF_STATUS detail, void* user_data) {
    auto* errors = static_cast<PdfErrors*>(user_data);
    // Later errors are often consequences of the first, so they must not overwrite it.
    if (errors->error == HPDF_OK) {
        errors->error = error;
        errors->detail = detail;
    }
}

}  // namespace

QByteArray winansi(const QString& text, int max_chars) {
    static const QHash<uint, char> upper_half = [] {
        // Windows-1252 bytes 0x80-0x9F that have a character.
        const uint table[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
        QHash<uint, char> map;
        for (int i = 0; i < 32; ++i) {
            if (table[i] != 0) {
                map.insert(table[i], static_cast<char>(0x80 + i));
            }
        }
        return map;
    }();
    // In UCS-4 a character beyond U+FFFF is one element, not a surrogate pair, so it counts once
    // towards max_chars and gives one "?".
    QVector<uint> code_points = text.toUcs4();
    if (max_chars >= 0 && code_points.size() > max_chars) {
        code_points.resize(max_chars);
    }
    QByteArray bytes;
    bytes.reserve(code_points.size());
    for (const uint c : code_points) {
        if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
            bytes += static_cast<char>(c);
        } else {
            // U+20AC gives byte 0x80, the first table entry. Control characters such as a line
            // break are not in the table and become "?" too.
            bytes += upper_half.value(c, '?');
        }
    }
    return bytes;
}

PdfDocument new_pdf_document(PdfErrors& errors, HPDF_Page& page) {
    PdfDocument pdf(HPDF_New(&on_hpdf_error, &errors), &HPDF_Free);
    if (!pdf) {
        throw ReportError("Cannot create the PDF document: out of memory");
    }
    HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_ALL);
    page = HPDF_AddPage(pdf.get());
    HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(PDF_PAGE_WIDTH));
    HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(PDF_PAGE_HEIGHT));
    return pdf;
}

QByteArray pdf_document_bytes(HPDF_Doc pdf, const PdfErrors& errors, const QString& what) {
    QByteArray bytes;
    if (errors.error == HPDF_OK && HPDF_SaveToStream(pdf) == HPDF_OK) {
        HPDF_UINT32 size = HPDF_GetStreamSize(pdf);
        bytes.resize(static_cast<int>(size));
        HPDF_ResetStream(pdf);
        HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
        bytes.resize(static_cast<int>(size));
    }
    // Tested after saving, because saving can itself report an error through the callback.
    if (errors.error != HPDF_OK) {
        throw ReportError(QStringLiteral("Cannot draw %1: libharu error 0x%2 (detail %3)")
                              .arg(what)
                              .arg(errors.error, 4, 16, QLatin1Char('0'))
                              .arg(errors.detail)
                              .toStdString());
    }
    return bytes;
}

}  // namespace orvidane
