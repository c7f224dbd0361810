// AsciiRuns: copying a run of ASCII between UTF-16 units and bytes, for the conversions in which
// ASCII stands for itself on both sides (UTF-8, and the single-byte code pages that keep ASCII).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>

namespace varnok::AsciiRuns {

// Copies units while they are ASCII, at most `limit` of them; returns how many it copied.
inline std::size_t copyAsciiUnits(const char16_t* units, std::uint8_t* bytes, std::size_t limit) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 16 <= limit; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
    const __m128i outside = _mm_and_si128(_mm_or_si128(low, high), nonAscii);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < limit && units[i] < 0x80; ++i) bytes[i] = static_cast<std::uint8_t>(units[i]);
  return i;
}

// Copies bytes while they are ASCII, at most `limit` of them; returns how many it copied.
inline std::size_t copyAsciiBytes(const std::uint8_t* bytes, char16_t* units, std::size_t limit) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= limit; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if (_mm_movemask_epi8(chunk) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i),
                     _mm_unpacklo_epi8(chunk, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i + 8),
                     _mm_unpackhi_epi8(chunk, _mm_setzero_si128()));
  }
#endif
  for (; i < limit && bytes[i] < 0x80; ++i) units[i] = bytes[i];
  return i;
}

}  // namespace varnok::AsciiRuns
