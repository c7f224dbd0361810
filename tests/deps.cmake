# OpenSSL's libcrypto: an independent DES and Base64 to cross-check against (tests only).
find_package(OpenSSL REQUIRED)
target_link_libraries(varnok_tests PRIVATE OpenSSL::Crypto)
