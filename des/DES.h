// DES: text encrypted with DES in CBC chaining, in a self-describing message carried as Base64.
// DES is broken cryptography (a 56-bit key, no authentication): this class exists for the
// messages of existing hosts and must never protect a new secret (SECURITY.md).
//
// EncodeString(v, k) turns the ANSI bytes of v into a message
//   offset 0   random value 1, signed 32-bit little-endian, 0 to 2147483647
//   offset 4   random value 2, the same
//   offset 8   L, the number of data bytes, signed 32-bit little-endian
//   offset 12  the L data bytes
//   then       zero bytes up to N, L + 12 rounded up to a multiple of 8 (N - L is 12 to 19)
// enciphers it in CBC chaining with no initial block (block 0 is enciphered as it is, every later
// block is first XORed with the cipher of the one before) and returns the cipher bytes as Base64
// text. The random values come from the operating system's random source, fetched for many
// messages at a time and kept in the object until used.
//
// decodeString(v, k) runs the same road backwards and returns the data converted from ANSI
// bytes. It raises:
//  - the size-descriptor error (kSizeDescriptorError, "Incorrect size descriptor in DES
//    decryption", empty source) when the cipher bytes are not whole blocks (before any block and
//    any event), or when the length field is negative or N - L lies outside 12 to 19 (after the
//    in-loop events, without the closing one). A wrong key or damaged cipher text ends here in all
//    but a vanishing share of cases;
//  - "Subscript out of range" when v is empty or not Base64 (before any event), and when the
//    cipher is a single block (after the event 0).
// The key text k goes through the engine's key schedule (see DESEngine.h); the schedule of the
// last key is kept, also when the call then fails.
//
// Progress: both members raise Progress(Percent) synchronously on the calling thread, at most
// once per block: for the block at offset o, once o reaches a threshold, with
// Percent = floor(o / N * 100), and then once more with 100 unless the last value raised (as a
// handler left it) was already 100. A handler may change Percent; only a change during the last
// in-loop event has an effect.
//
// Calls: the object takes one call at a time. A call that arrives while the object is in a call
// (from a Progress handler calling back into the object that raised the event, or from another
// thread) is refused with the platform's "call rejected" error (PlatformError::kCallRejected):
// running it would change the key schedule under the call in progress. In a fork child, a call
// that a thread of the parent was making when the process forked is over: the object takes calls
// again, with its key schedule computed afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/Api.h"
#include "platform/ByteArray.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace varnok {

// The block engine with its tables and key schedule (des/DESEngine.h): the library's own, outside
// the installed headers.
class DESEngine;

// Receives the events of a DES object.
class VARNOK_API DESEvents {
 public:
  virtual ~DESEvents() = default;
  virtual void Progress(std::int32_t& Percent) = 0;
};

class VARNOK_API DES {
 public:
  static constexpr std::int32_t kSizeDescriptorError = static_cast<std::int32_t>(0x80040000u);
  static constexpr const char* kSizeDescriptorDescription =
      "Incorrect size descriptor in DES decryption";

  // Made and destroyed inside the library, which owns the engine's and the random pool's code.
  DES();
  ~DES();
  DES(const DES&) = delete;
  DES& operator=(const DES&) = delete;

  Text EncodeString(const Text& v, const Text& k);
  Text decodeString(const Text& v, const Text& k);
  // The receiver of Progress events; null (the default) raises none. Not owned.
  void setEvents(DESEvents* events) { eventSink = events; }
  // The block engine, whose paths can be chosen (the tests run each against the reference).
  DESEngine& blockEngine() { return *engine; }

 private:
  // State of one run over the blocks: the last percent raised and the offset of the next event.
  struct ProgressRun {
    std::int32_t percent = 0;
    std::int32_t next = 0;
  };

  // Completes the message around its data bytes (at offset 12, dataLength of them; the message
  // is of their message length) and enciphers it in place.
  void EncipherMessage(std::span<std::uint8_t> message, std::int32_t dataLength);
  // Deciphers the cipher bytes in place and shrinks them to the data. Prepares keyText first
  // unless it is empty.
  void DecipherBytes(ByteArray& bytes, const Text& keyText);
  void ProgressStep(ProgressRun& run, std::int32_t offset, std::int32_t messageLength);
  class CallMark;
  void ClosingProgress(const ProgressRun& run);

  // Made with the object and never null.
  std::unique_ptr<DESEngine> engine;
  Random::SinglesPool randomValues;
  DESEvents* eventSink = nullptr;
  // The ProcessIdentity of the process whose call is running, 0 when none is.
  std::atomic<std::uint64_t> callingProcess{0};
};

}  // namespace varnok
