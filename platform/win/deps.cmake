# The Windows services the platform layer calls: WinINet, the random source (bcrypt), the
# automation runtime (ole32, oleaut32) and the rest of the Win32 API that kernel32 brings.
target_link_libraries(varnok_core PUBLIC wininet bcrypt ole32 oleaut32 uuid)
