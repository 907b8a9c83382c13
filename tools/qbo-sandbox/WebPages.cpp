/*
 * Holds the HTML pieces the sandbox serves: a shared style block, the product page body, and the
 * OAuth redirect page. The redirect page is kept as a byte array with a separate length and is
 * turned into a string on each call.
 */
#include "WebPages.h"

#include <cstddef>

namespace qbo::detail {

// AuthorisedPage copies exactly kAuthorisedPageDataSize bytes from this array, so the data needs
// no terminating zero and may contain zero bytes.
extern const unsigned char kAuthorisedPageData[];
extern const std::size_t kAuthorisedPageDataSize;

// Adjacent literals join into one constant string at compile time, so no page has to assemble its
// style at run time.
const char* const kPageStyle =
    "<style>"
    "body{margin:0;font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;background:#eef2f5;"
    "color:#1f2a33}"
    "main{max-width:34rem;margin:3rem auto;background:#fff;border-radius:10px;padding:2rem 2.25rem;"
    "box-shadow:0 2px 12px rgba(0,0,0,.08)}"
    "h1{font-size:1.45rem;margin:.2rem 0 1rem}"
    ".brand{color:#2ca01c;font-weight:600;margin:0;letter-spacing:.02em}"
    ".company{font-size:1.2rem;font-weight:600;background:#f4f7f9;border-radius:6px;padding:.7rem 1rem}"
    ".company small{font-weight:400;color:#5d6b75}"
    ".buttons{display:flex;justify-content:flex-end;gap:.75rem;margin-top:1.5rem}"
    "button{font:inherit;font-weight:600;border-radius:6px;padding:.6rem 1.6rem;cursor:pointer}"
    ".primary{background:#2ca01c;color:#fff;border:1px solid #2ca01c}"
    ".primary:hover{background:#248517}"
    ".secondary{background:#fff;color:#1f2a33;border:1px solid #8d9aa5}"
    ".note{color:#5d6b75;font-size:.85rem;margin-top:1.5rem}"
    ".error{color:#b3261e}"
    "code{background:#f4f7f9;padding:0 .25rem;border-radius:3px;word-break:break-all}"
    "</style>";

const char* const kProductPageBody =
    "<p class=\"brand\">Corvane Software</p>"
    "<h1>Tallykeep</h1>"
    "<p>Tallykeep backs up your QuickBooks Online company to files on your own computer: every list and "
    "every transaction, page by page, as QuickBooks XML, JSON or spreadsheet CSV.</p>"
    "<p>Current version: <strong>1.9</strong>.</p>"
    "<p class=\"note\">This copy of the page is served by qbo-sandbox for tests and the demo.</p>";

// Builds a new std::string on every call. The pointer-and-length constructor keeps any zero bytes
// that a C-string constructor would cut off.
std::string AuthorisedPage()
{
    return std::string(reinterpret_cast<const char*>(kAuthorisedPageData), kAuthorisedPageDataSize);
}

} // namespace qbo::detail
