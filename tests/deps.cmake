# OpenSSL's libcrypto: an independent DES and Base64 to cross-check against (tests only).
find_package(OpenSSL REQUIRED)
target_link_libraries(${program} PRIVATE OpenSSL::Crypto)

# The directory the library file is built into: LogTools writes its logs there.
target_compile_definitions(${program} PRIVATE VARNOK_LIBRARY_DIR="$<TARGET_FILE_DIR:varnok>")
