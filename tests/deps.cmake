# OpenSSL: libcrypto, an independent DES and Base64 to cross-check against, and libssl, for TLS
# servers and clients of the tests' own (tests only).
find_package(OpenSSL REQUIRED)
target_link_libraries(${program} PRIVATE OpenSSL::Crypto OpenSSL::SSL)
# ICU's own UTF-8 converter, which the library's UTF-8 conversions must match.
target_link_libraries(${program} PRIVATE ICU::uc)

# The directory the library file is built into: LogTools writes its logs there.
target_compile_definitions(${program} PRIVATE VARNOK_LIBRARY_DIR="$<TARGET_FILE_DIR:varnok>")
