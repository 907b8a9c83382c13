# Service addresses and OAuth client credentials supplied with the build. A per-user
# service settings file can override every one of them at run time.
set(TK_DISCOVERY_URL "https://developer.api.intuit.com/.well-known/openid_configuration/"
    CACHE STRING "OpenID Connect discovery document of Intuit's OAuth 2.0 service")
set(TK_API_BASE_URL "https://quickbooks.api.intuit.com"
    CACHE STRING "Base address of the QuickBooks Online Accounting API")
set(TK_WEBSITE_BASE_URL "https://www.corvanesoftware.com"
    CACHE STRING "Base address of the maker's web site (redirect page, version list, product page)")
# No real client credentials ship with the source: register an app with Intuit and pass its
# id and secret, Base64-encoded, here or in the service settings file.
set(TK_CLIENT_ID_B64 "" CACHE STRING "OAuth client id, Base64")
set(TK_CLIENT_SECRET_B64 "" CACHE STRING "OAuth client secret, Base64")

set(TK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${TK_GENERATED_DIR}/BuildSettings.h @ONLY)
