# Build-time configuration of the signer. Every value is checked here so that a bad value
# never builds; the build also runs the library's own checks on them (kiv-config-check).

set(KIV_DEFAULT_MARKET_ORIGIN "https://market.kiv.example")
# Development key only: its private key is derived from a published phrase. Every real
# deployment replaces it with the market's own escrow key.
set(KIV_DEVELOPMENT_MARKET_PUBLIC_KEY
    "03957aa2bb900fc6e501eb63a8c458763b9f1e1eef2b78018557eaf690f3248816")

set(KIV_ROLE "seller" CACHE STRING "Escrow role this build signs for (buyer or seller)")
set(KIV_MARKET_ORIGIN "${KIV_DEFAULT_MARKET_ORIGIN}" CACHE STRING
    "Market website origin: https, host, optional non-default port, nothing else")
set(KIV_MARKET_PUBLIC_KEY "${KIV_DEVELOPMENT_MARKET_PUBLIC_KEY}"
    CACHE STRING "Market's pinned compressed secp256k1 public key (66 lowercase hex)")
option(KIV_ALLOW_DEVELOPMENT_MARKET_KEY
       "Pin the published development market key with a market origin other than the default" OFF)
option(KIV_ALLOW_FUNDING_REQUESTS "Guided funding requests may be reviewed" ON)
option(KIV_ALLOW_PAYOUT_REQUESTS "Guided payout and withdrawal requests may be reviewed" ON)
option(KIV_ALLOW_RESOLUTION_REQUESTS "Guided resolution requests may be reviewed" OFF)
set(KIV_IDLE_LOCK_SECONDS "300" CACHE STRING
    "Seconds without user input after which an unlocked identity locks (1 to 86400)")

# The role reaches a generated source file and a program name, so it must be a plain word.
# Roles other than buyer and seller build on purpose: the program then shows its
# configuration-invalid screen.
if(NOT KIV_ROLE MATCHES "^[a-z]+$")
  message(FATAL_ERROR "KIV_ROLE must be a lowercase word such as seller or buyer, got '${KIV_ROLE}'")
endif()
if(NOT KIV_ROLE STREQUAL "seller" AND NOT KIV_ROLE STREQUAL "buyer")
  message(WARNING "KIV_ROLE '${KIV_ROLE}' is not buyer or seller: the signer will only show "
                  "its configuration-invalid screen")
endif()

# Shape of the origin; the exact origin rule runs again in kiv-config-check.
if(NOT KIV_MARKET_ORIGIN MATCHES "^https://([a-z0-9._~-]+|\\[[0-9a-f:.]+\\])(:[1-9][0-9]*)?$"
   OR KIV_MARKET_ORIGIN MATCHES ":443$")
  message(FATAL_ERROR
    "KIV_MARKET_ORIGIN '${KIV_MARKET_ORIGIN}' is not a market origin: it must be https://host "
    "or https://host:port in lower case, without a default port 443, path, slash, query or fragment")
endif()

if(NOT KIV_MARKET_PUBLIC_KEY MATCHES "^0[23][0-9a-f]+$")
  message(FATAL_ERROR
    "KIV_MARKET_PUBLIC_KEY must be 66 lowercase hex characters starting with 02 or 03")
endif()
string(LENGTH "${KIV_MARKET_PUBLIC_KEY}" _kiv_key_length)
if(NOT _kiv_key_length EQUAL 66)
  message(FATAL_ERROR
    "KIV_MARKET_PUBLIC_KEY must be 66 lowercase hex characters, got ${_kiv_key_length}")
endif()

# Anyone can sign as the development market, so a build for another market must not pin its key
# by accident (for example when only the origin was changed).
if(KIV_MARKET_PUBLIC_KEY STREQUAL KIV_DEVELOPMENT_MARKET_PUBLIC_KEY
   AND NOT KIV_MARKET_ORIGIN STREQUAL KIV_DEFAULT_MARKET_ORIGIN
   AND NOT KIV_ALLOW_DEVELOPMENT_MARKET_KEY)
  message(FATAL_ERROR
    "KIV_MARKET_PUBLIC_KEY is the published development market key, whose private key anyone "
    "can derive, but KIV_MARKET_ORIGIN is '${KIV_MARKET_ORIGIN}'. Set KIV_MARKET_PUBLIC_KEY to "
    "that market's own escrow key, or pass -DKIV_ALLOW_DEVELOPMENT_MARKET_KEY=ON to test against "
    "it with the development key")
endif()

# A plain number of seconds, at most a day: the value is pasted into a generated source file.
if(NOT KIV_IDLE_LOCK_SECONDS MATCHES "^[1-9][0-9]*$" OR KIV_IDLE_LOCK_SECONDS GREATER 86400)
  message(FATAL_ERROR
    "KIV_IDLE_LOCK_SECONDS must be a whole number of seconds from 1 to 86400, got "
    "'${KIV_IDLE_LOCK_SECONDS}'")
endif()

foreach(_switch KIV_ALLOW_FUNDING_REQUESTS KIV_ALLOW_PAYOUT_REQUESTS KIV_ALLOW_RESOLUTION_REQUESTS)
  if(${_switch})
    set(${_switch}_CXX true)
  else()
    set(${_switch}_CXX false)
  endif()
endforeach()

string(TOUPPER "${KIV_ROLE}" KIV_ROLE_UPPER)
# The host program of this role and its desktop entry.
set(KIV_SIGNER_PROGRAM KIV_Signer_${KIV_ROLE_UPPER})
set(KIV_DESKTOP_ID "kivmarket-signer-${KIV_ROLE}")
# Its Debian package and AppStream component: one of each per edition, so editions install
# side by side.
set(KIV_PACKAGE_NAME "kiv-signer-${KIV_ROLE}")
set(KIV_APPSTREAM_ID "market.kiv.signer.${KIV_ROLE}")
message(STATUS "KIV signer: role ${KIV_ROLE}, market ${KIV_MARKET_ORIGIN}")
if(KIV_MARKET_PUBLIC_KEY STREQUAL KIV_DEVELOPMENT_MARKET_PUBLIC_KEY)
  message(STATUS "KIV signer: pins the development market key (shown on the home screen)")
endif()
