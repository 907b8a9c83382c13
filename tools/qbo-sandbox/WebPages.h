#pragma once
// Pages of the maker's web site and of the consent step that the sandbox serves.

#include <string>

namespace qbo::detail {

/// A <style> element shared by the sandbox's own HTML pages.
extern const char* const kPageStyle;
/// Body of the product page /soft/Tallykeep/.
extern const char* const kProductPageBody;
/// The OAuth redirect page, resources/authorised2.html, embedded at build time.
std::string AuthorisedPage();

} // namespace qbo::detail
