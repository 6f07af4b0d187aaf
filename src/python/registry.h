#pragma once
// The NamespaceRegistry and NamespaceBinding classes. Neither has a constructor:
// registries come from NamespaceRegistry.discover / from_file, bindings from
// resolve_files.
//
// Messages: the registry error carries its whole text ("Failed to walk globbed files: ...");
// this layer adds nothing and raises it as RuntimeError.

#include <string_view>

#include "python/bind/bind.h"
#include "registry/namespace_registry.h"
#include "registry/resolve_files.h"

namespace tev::python {

struct NamespaceRegistryClass : bind::Class<NamespaceRegistryClass, registry::NamespaceRegistry> {
  static constexpr std::string_view name = "NamespaceRegistry";
  static void define(bind::ClassBuilder<NamespaceRegistryClass>& b);
};

struct NamespaceBindingClass : bind::Class<NamespaceBindingClass, registry::NamespaceBinding> {
  static constexpr std::string_view name = "NamespaceBinding";
  static void define(bind::ClassBuilder<NamespaceBindingClass>& b);
};

}  // namespace tev::python
