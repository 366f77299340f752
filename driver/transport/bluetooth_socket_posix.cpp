// RFCOMM through BlueZ. The channel of the serial-port service is looked up
// through BlueZ's service discovery library, loaded at run time so that the
// driver library loads on machines without it; channel 1 is used where it
// is missing or finds nothing.
#include "driver/transport/bluetooth_socket.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarvik {
namespace {

constexpr uint8_t kFallbackChannel = 1;

// Byte i takes bits 8*i upwards, so 0x001122334455 gives b[0] = 0x55 and b[5] = 0x00.
bdaddr_t DeviceAddress(uint64_t address) {
  bdaddr_t device{};
  // BlueZ keeps the address least significant byte first.
  for (int i = 0; i < 6; ++i) device.b[i] = static_cast<uint8_t>(address >> (8 * i));
  return device;
}

// A name the library lacks comes back as a null pointer, which the caller must test before calling
// through it.
template <typename Function>
Function Symbol(void* library, const char* name) {
  return reinterpret_cast<Function>(::dlsym(library, name));
}

// The RFCOMM channel the device offers its serial-port service on, or 0.
uint8_t SerialPortChannel(const bdaddr_t& device) {
  void* library = ::dlopen("libbluetooth.so.3", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 0;
  const auto connect = Symbol<decltype(&sdp_connect)>(library, "sdp_connect");
  const auto close = Symbol<decltype(&sdp_close)>(library, "sdp_close");
  const auto uuid16 = Symbol<decltype(&sdp_uuid16_create)>(library, "sdp_uuid16_create");
  const auto append = Symbol<decltype(&sdp_list_append)>(library, "sdp_list_append");
  const auto list_free = Symbol<decltype(&sdp_list_free)>(library, "sdp_list_free");
  const auto search = Symbol<decltype(&sdp_service_search_attr_req)>(library, "sdp_service_search_attr_req");
  const auto access_protos = Symbol<decltype(&sdp_get_access_protos)>(library, "sdp_get_access_protos");
  const auto proto_port = Symbol<decltype(&sdp_get_proto_port)>(library, "sdp_get_proto_port");
  const auto record_free = Symbol<decltype(&sdp_record_free)>(library, "sdp_record_free");
  uint8_t channel = 0;
  // One missing function is enough to skip the whole lookup; the channel then stays 0 and
  // ConnectRfcomm takes the fallback.
  if (connect && close && uuid16 && append && list_free && search && access_protos && proto_port && record_free) {
    // The all-zero address is BlueZ's "any", which leaves the choice of local adapter to the
    // system.
    bdaddr_t any{};
    sdp_session_t* session = connect(&any, &device, SDP_RETRY_IF_BUSY);
    if (session != nullptr) {
      uuid_t serial_port;
      uuid16(&serial_port, SERIAL_PORT_SVCLASS_ID);
      // With SDP_ATTR_REQ_RANGE each list element is a 32-bit range, first attribute ID in the
      // high half and last in the low half: 0x0000 to 0xffff asks for all of them.
      uint32_t all_attributes = 0x0000ffff;
      // The lists store pointers to these locals, not copies, so both must outlive the search, and
      // the lists are later freed without a function for their elements.
      sdp_list_t* wanted = append(nullptr, &serial_port);
      sdp_list_t* attributes = append(nullptr, &all_attributes);
      sdp_list_t* records = nullptr;
      if (wanted && attributes && search(session, wanted, SDP_ATTR_REQ_RANGE, attributes, &records) == 0) {
        // The walk goes on after a channel is found, because each record still has to be freed.
        for (sdp_list_t* r = records; r != nullptr; r = r->next) {
          auto* record = static_cast<sdp_record_t*>(r->data);
          sdp_list_t* protos = nullptr;
          if (channel == 0 && access_protos(record, &protos) == 0) {
            const int port = proto_port(protos, RFCOMM_UUID);
            // RFCOMM server channels run from 1 to 30. Any other result leaves channel at 0, so
            // the next record gets its turn.
            if (port > 0 && port <= 30) channel = static_cast<uint8_t>(port);
            // The result is a list of lists: the inner ones go first, then the outer. Their
            // elements belong to the record, so this must come before record_free.
            for (sdp_list_t* p = protos; p != nullptr; p = p->next) list_free(static_cast<sdp_list_t*>(p->data), nullptr);
            list_free(protos, nullptr);
          }
          record_free(record);
        }
        list_free(records, nullptr);
      }
      list_free(wanted, nullptr);
      list_free(attributes, nullptr);
      close(session);
    }
  }
  ::dlclose(library);
  return channel;
}

}  // namespace

// The service lookup runs before the socket is made, and both it and the connect can block. On
// success the caller owns the descriptor and must hand it to SocketClose.
SocketHandle ConnectRfcomm(uint64_t address) {
  if (address == 0) return kNoSocket;
  const bdaddr_t device = DeviceAddress(address);
  const uint8_t found = SerialPortChannel(device);
  const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
  if (fd < 0) return kNoSocket;
  sockaddr_rc target{};
  target.rc_family = AF_BLUETOOTH;
  target.rc_bdaddr = device;
  target.rc_channel = found != 0 ? found : kFallbackChannel;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

bool SocketReadable(SocketHandle socket, int ms) {
  pollfd entry{static_cast<int>(socket), POLLIN, 0};
  const int ready = ::poll(&entry, 1, ms);
  // poll reports hang-up and error even though only POLLIN was asked for, so those count as
  // readable too and the receive then reveals them. A time-out or a failed poll gives false.
  return ready > 0;
}

long SocketReceive(SocketHandle socket, uint8_t* buffer, size_t n) {
  ssize_t got;
  // A signal that interrupts the call is no socket failure, so the receive is simply repeated; 0
  // for a closed peer passes through.
  do {
    got = ::recv(static_cast<int>(socket), buffer, n, 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

long SocketSend(SocketHandle socket, const uint8_t* bytes, size_t n) {
  ssize_t sent;
  do {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the whole process.
    sent = ::send(static_cast<int>(socket), bytes, n, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return static_cast<long>(sent);
}

// The descriptor stays allocated, so its number cannot be reused while another thread is still
// using it.
void SocketShutdown(SocketHandle socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void SocketClose(SocketHandle socket) { ::close(static_cast<int>(socket)); }

}  // namespace tarvik
