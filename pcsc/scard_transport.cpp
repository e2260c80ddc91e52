#include "scard_transport.h"

// The differences between pcsc-lite and WinSCard, all here: the headers, the ANSI names of the
// Windows functions, and the reader maker's escape control code.
#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
#define VYK_SCARD_LIST_READERS SCardListReadersA
#define VYK_SCARD_CONNECT SCardConnectA
#define VYK_SCARD_STATUS SCardStatusA
#define VYK_SCARD_GET_STATUS_CHANGE SCardGetStatusChangeA
using VykReaderState = SCARD_READERSTATEA;
#else
#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#define VYK_SCARD_LIST_READERS SCardListReaders
#define VYK_SCARD_CONNECT SCardConnect
#define VYK_SCARD_STATUS SCardStatus
#define VYK_SCARD_GET_STATUS_CHANGE SCardGetStatusChange
using VykReaderState = SCARD_READERSTATE;
#endif

#include <atomic>

namespace pcsc {

namespace {

// The CCID escape command (3500) as each system builds its control codes.
const DWORD kEscapeControl = SCARD_CTL_CODE(3500);
constexpr DWORD kMaxResponse = 258;  // 256 data bytes and the status word
constexpr DWORD kMaxAtr = 36;        // ISO 7816-3 allows 33; WinSCard's buffers take 36

ScardCode Code(LONG result) { return static_cast<ScardCode>(result); }

}  // namespace

struct ScardTransport::Handles {
  SCARDCONTEXT context = 0;
  bool has_context = false;
  SCARDHANDLE card = 0;
  bool has_card = false;
  DWORD protocol = 0;
  // The field is watched on a context of its own, from another thread: PC/SC ends a wait on it
  // with SCardCancel.
  SCARDCONTEXT watch = 0;
  bool has_watch = false;
  std::atomic<bool> cancelled{false};
};

ScardTransport::ScardTransport() : handles_(std::make_unique<Handles>()) {}

ScardTransport::~ScardTransport() { DropContext(); }

ScardCode ScardTransport::Establish() {
  DropContext();
  const LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handles_->context);
  handles_->has_context = result == SCARD_S_SUCCESS;
  if (!handles_->has_context) return Code(result);
  handles_->cancelled = false;
  const LONG watch = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handles_->watch);
  handles_->has_watch = watch == SCARD_S_SUCCESS;
  if (!handles_->has_watch) DropContext();
  return Code(watch);
}

ScardCode ScardTransport::Release() { return DropContext(); }

ScardCode ScardTransport::DropContext() {
  DropCard(false);
  if (handles_->has_watch) {
    handles_->has_watch = false;
    SCardReleaseContext(handles_->watch);
  }
  if (!handles_->has_context) return kScardSuccess;
  handles_->has_context = false;
  return Code(SCardReleaseContext(handles_->context));
}

ScardCode ScardTransport::ListReaders(std::vector<std::string>& readers) {
  readers.clear();
  DWORD length = 0;
  LONG result = VYK_SCARD_LIST_READERS(handles_->context, nullptr, nullptr, &length);
  if (result != SCARD_S_SUCCESS) return Code(result);
  std::string names(length, '\0');
  result = VYK_SCARD_LIST_READERS(handles_->context, nullptr, names.data(), &length);
  if (result != SCARD_S_SUCCESS) return Code(result);
  // A list of zero-terminated names, ended by an empty one.
  for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
    const std::size_t end = names.find('\0', at);
    readers.push_back(names.substr(at, end - at));
    at = end + 1;
  }
  return kScardSuccess;
}

ScardCode ScardTransport::Connect(const std::string& reader) {
  DropCard(false);
  const LONG result = VYK_SCARD_CONNECT(handles_->context, reader.c_str(), SCARD_SHARE_SHARED,
                                        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handles_->card,
                                        &handles_->protocol);
  handles_->has_card = result == SCARD_S_SUCCESS;
  return Code(result);
}

ScardCode ScardTransport::Reset() {
  return Code(SCardReconnect(handles_->card, SCARD_SHARE_SHARED,
                             SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_RESET_CARD,
                             &handles_->protocol));
}

ScardCode ScardTransport::Atr(Bytes& atr) {
  BYTE bytes[kMaxAtr];
  DWORD atr_length = sizeof bytes;
  DWORD state = 0;
  DWORD protocol = 0;
  DWORD name_length = 0;
  const LONG result = VYK_SCARD_STATUS(handles_->card, nullptr, &name_length, &state, &protocol,
                                       bytes, &atr_length);
  if (result == SCARD_S_SUCCESS) atr.assign(bytes, bytes + atr_length);
  return Code(result);
}

ScardCode ScardTransport::Transmit(const Bytes& command, Bytes& response) {
  const SCARD_IO_REQUEST* const pci =
      handles_->protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
  BYTE buffer[kMaxResponse];
  DWORD length = sizeof buffer;
  const LONG result = SCardTransmit(handles_->card, pci, command.data(),
                                    static_cast<DWORD>(command.size()), nullptr, buffer, &length);
  if (result == SCARD_S_SUCCESS) response.assign(buffer, buffer + length);
  return Code(result);
}

ScardCode ScardTransport::Disconnect(bool reset) { return DropCard(reset); }

ScardCode ScardTransport::DropCard(bool reset) {
  if (!handles_->has_card) return kScardSuccess;
  handles_->has_card = false;
  return Code(SCardDisconnect(handles_->card, reset ? SCARD_RESET_CARD : SCARD_LEAVE_CARD));
}

ScardCode ScardTransport::Escape(const std::string& reader, const Bytes& command, Bytes& response) {
  SCARDHANDLE direct = 0;
  DWORD protocol = 0;
  LONG result = VYK_SCARD_CONNECT(handles_->context, reader.c_str(), SCARD_SHARE_DIRECT, 0, &direct,
                                  &protocol);
  if (result != SCARD_S_SUCCESS) return Code(result);
  BYTE buffer[kMaxResponse];
  DWORD length = 0;
  result = SCardControl(direct, kEscapeControl, command.data(), static_cast<DWORD>(command.size()),
                        buffer, sizeof buffer, &length);
  if (result == SCARD_S_SUCCESS) response.assign(buffer, buffer + length);
  SCardDisconnect(direct, SCARD_LEAVE_CARD);
  return Code(result);
}

ScardCode ScardTransport::WaitForField(const std::string& reader, uint32_t& state) {
  if (!handles_->has_watch) return kScardInvalidHandle;
  // SCardCancel ends a wait under way, not one about to begin: a cancel that comes between the
  // look at `cancelled` and the wait would be lost, and Close would wait for the watcher for
  // ever. The wait is given up now and then to look again.
  constexpr DWORD kLookAgainMs = 500;
  VykReaderState wanted{};
  wanted.szReader = reader.c_str();
  LONG result = SCARD_E_TIMEOUT;
  while (result == SCARD_E_TIMEOUT) {
    if (handles_->cancelled) return kScardCancelled;
    wanted.dwCurrentState = state;
    result = VYK_SCARD_GET_STATUS_CHANGE(handles_->watch, kLookAgainMs, &wanted, 1);
  }
  if (result == SCARD_S_SUCCESS)
    state = wanted.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
  return handles_->cancelled ? kScardCancelled : Code(result);
}

void ScardTransport::CancelWait() {
  handles_->cancelled = true;
  if (handles_->has_watch) SCardCancel(handles_->watch);
}

}  // namespace pcsc
