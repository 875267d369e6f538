#pragma once

// What the report and the release slip share: an A4 document from libharu, its text encoding and
// its bytes once drawn.

#include <QByteArray>
#include <QString>

#include <hpdf.h>
#include <memory>
#include <type_traits>

namespace orvidane {

constexpr double PDF_PAGE_WIDTH = 595.28;  // A4, in points
constexpr double PDF_PAGE_HEIGHT = 841.89;

// The standard fonts show the Windows-1252 repertoire; anything else becomes "?". The text is cut
// to its first max_chars characters first.
QByteArray winansi(const QString& text, int max_chars = -1);

// libharu reports errors through a callback; the first one is kept and raised after drawing.
struct PdfErrors {
    HPDF_STATUS error = HPDF_OK;
    HPDF_STATUS detail = 0;
};

using PdfDocument = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)>;

// A document whose errors go to `errors`, its pages deflated (a department keeps years of them, and
// the archive every one), with one A4 page.
PdfDocument new_pdf_document(PdfErrors& errors, HPDF_Page& page);

// The document's bytes; throws ReportError, naming `what` ("the PDF"), when libharu failed.
QByteArray pdf_document_bytes(HPDF_Doc pdf, const PdfErrors& errors, const QString& what);

}  // namespace orvidane
