// plugin/instancia.hpp: typed access to the calling thread's instances of the host's
// per-thread objects. The host owns them; a routine borrows them for its own run. Call on the
// thread that makes the module call.
#pragma once

#include "kuota/host.h"

namespace kuota::plugin {

inline unsigned char* Registro(const kh_object& registro) {
  return static_cast<unsigned char*>(kh_instance(&registro));
}
inline kh_file* Archivo(const kh_object& archivo) {
  return static_cast<kh_file*>(kh_instance(&archivo));
}
inline kh_key* Llave(const kh_object& llave) {
  return static_cast<kh_key*>(kh_instance(&llave));
}
inline kh_relate* Relacion(const kh_object& relacion) {
  return static_cast<kh_relate*>(kh_instance(&relacion));
}

}  // namespace kuota::plugin
