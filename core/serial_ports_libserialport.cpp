/*
 * Lists serial ports through libserialport, copying each name and description into a PortInfo
 * before the library's list is freed.
 */
#include <libserialport.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "serial_ports.h"

namespace flash_migration {
namespace {

struct PortListFree {
  void operator()(sp_port** list) const { sp_free_port_list(list); }
};

std::string last_error() {
  // The library allocates this text, so it is copied first and then released with the library's
  // own call.
  char* msg = sp_last_error_message();
  std::string text = msg ? msg : "unknown error";
  if (msg) sp_free_error_message(msg);
  return text;
}

}  // namespace

std::optional<std::vector<PortInfo>> enumerate_serial_ports() {
  sp_port** raw = nullptr;
  const sp_return rc = sp_list_ports(&raw);
  // Owned from here on, so the list is freed even if push_back throws.
  std::unique_ptr<sp_port*, PortListFree> list(rc == SP_OK ? raw : nullptr);
  if (rc == SP_ERR_SUPP) return std::nullopt;
  if (rc != SP_OK) throw std::runtime_error("listing the serial ports failed: " + last_error());

  std::vector<PortInfo> ports;
  // The array ends with a null pointer; there is no count.
  for (sp_port** p = list.get(); p && *p; ++p) {
    const char* name = sp_get_port_name(*p);
    const char* desc = sp_get_port_description(*p);
    ports.push_back({name ? name : "", desc ? desc : ""});
  }
  return ports;
}

}  // namespace flash_migration
