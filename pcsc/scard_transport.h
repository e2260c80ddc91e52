// The transport over the system's PC/SC: pcsc-lite on Linux and macOS, WinSCard on Windows.
#ifndef VYK_PCSC_SCARD_TRANSPORT_H_
#define VYK_PCSC_SCARD_TRANSPORT_H_

#include <cstdint>
#include <memory>

#include "transport.h"

namespace pcsc {

class ScardTransport final : public Transport {
 public:
  ScardTransport();
  ~ScardTransport() override;
  ScardTransport(const ScardTransport&) = delete;
  ScardTransport& operator=(const ScardTransport&) = delete;

  ScardCode Establish() override;
  ScardCode Release() override;
  ScardCode ListReaders(std::vector<std::string>& readers) override;
  ScardCode Connect(const std::string& reader) override;
  ScardCode Reset() override;
  ScardCode Atr(Bytes& atr) override;
  ScardCode Transmit(const Bytes& command, Bytes& response) override;
  ScardCode Disconnect(bool reset = false) override;
  ScardCode Escape(const std::string& reader, const Bytes& command, Bytes& response) override;
  ScardCode WaitForField(const std::string& reader, uint32_t& state) override;
  void CancelWait() override;

 private:
  // Release and Disconnect, also for the destructor.
  ScardCode DropContext();
  ScardCode DropCard(bool reset);

  // The system's handle types live in the implementation file only.
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace pcsc

#endif  // VYK_PCSC_SCARD_TRANSPORT_H_
