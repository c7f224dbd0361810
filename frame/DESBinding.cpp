// The late-bound face of DES: the members of _DES in slot order and the event interface __DES.
#include "des/DES.h"
#include "frame/Binding.h"

namespace varnok::frame {
namespace {

// Raises every Progress of a DES object on its connection point, Percent by reference.
class DESEventRelay final : public DESEvents {
 public:
  explicit DESEventRelay(EventRaiser& raiser) : raiser_(raiser) {}
  void Progress(std::int32_t& Percent) override { raiser_.raise(1, Percent); }

 private:
  EventRaiser& raiser_;
};

}  // namespace

const ClassBinding& DESBinding() {
  static const ClassBinding binding =
      ClassBuilder<DES>("DES", ids::kDES)
          .method<&DES::EncodeString>("EncodeString", 0x6003000A, byRef("v"), byRef("k"))
          .method<&DES::decodeString>("decodeString", 0x6003000B, byRef("v"), byRef("k"))
          .events<DESEvents, DESEventRelay>(&DES::setEvents)
          .event<&DESEvents::Progress>("Progress", 1, byRef("Percent"))
          .build();
  return binding;
}

}  // namespace varnok::frame
