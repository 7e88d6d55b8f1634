# Compiled settings of the product. They end up in the generated application
# context; nothing reads them from a file or the environment at run time.
set(TARNU_PRODUCTION_DOMAIN "quorvale.com" CACHE STRING "Production domain of the portal")
set(TARNU_UK_DOMAIN "quorvale.co.uk" CACHE STRING "UK domain of the portal")
set(TARNU_STAGING_DOMAIN "staging.quorvale.co.uk" CACHE STRING "Staging domain (a sub-domain of the UK domain)")
set(TARNU_COMPANY_NAME "Quorvale Ltd" CACHE STRING "Maker's company name (package authors)")
set(TARNU_PORTAL_ADDRESS "https://portal.${TARNU_PRODUCTION_DOMAIN}/" CACHE STRING "Portal address the main window opens")
set(TARNU_UPDATE_PUBKEY_FILE "${CMAKE_CURRENT_LIST_DIR}/../app/context/update.pub.b64" CACHE FILEPATH
    "Update public key: a file holding the base64 of a minisign public-key file")
# Read on every configure, so a changed key file never leaves a stale cached key.
file(READ "${TARNU_UPDATE_PUBKEY_FILE}" TARNU_UPDATE_PUBKEY)
string(STRIP "${TARNU_UPDATE_PUBKEY}" TARNU_UPDATE_PUBKEY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARNU_UPDATE_PUBKEY_FILE}")

# The second executable (tarnu-test) gets these instead: portal and API on loopback.
set(TARNU_TEST_PORTAL_PORT "47613" CACHE STRING "Loopback port of the test portal")
set(TARNU_TEST_PORTAL_ADDRESS "http://localhost:${TARNU_TEST_PORTAL_PORT}/" CACHE STRING "Portal address of the test executable")
