/*
 * Binds the namespace registry to Python by forwarding each call to the registry core and turning
 * every registry error into a RuntimeError with the error's message. Registries come from the
 * static discover and from_file. resolve_files yields one new binding object per resolved file,
 * and root and path are shown through registry::display.
 */
#include "python/registry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "registry/path_text.h"

namespace tev::python {
namespace {

using bind::New;
using bind::Result;
using bind::Shared;

// Shared by every method, so all registry failures raise RuntimeError with no prefix from this
// layer.
std::unexpected<bind::Error> failed(const registry::RegistryError& error) { return bind::runtime_error(error.message()); }

// There are three outcomes: a registry error raises, a search that finds nothing returns None, and
// a found registry is moved into a new object.
Result<std::optional<New<NamespaceRegistryClass>>> registry_discover(std::string_view path) {
  auto found = registry::discover(std::filesystem::path(path));
  if (!found) return failed(found.error());
  if (!found->has_value()) return std::nullopt;
  return New<NamespaceRegistryClass>{std::move(**found)};
}

Result<New<NamespaceRegistryClass>> registry_from_file(std::string_view path) {
  auto loaded = registry::from_file(std::filesystem::path(path));
  if (!loaded) return failed(loaded.error());
  return New<NamespaceRegistryClass>{std::move(*loaded)};
}

Result<std::string> registry_namespace_for(Shared<NamespaceRegistryClass> self, std::string_view path,
                                           bool fail_on_ambiguity) {
  // fail_on_ambiguity is passed through unchanged, so the core decides whether an ambiguous path
  // is an error.
  auto name = registry::namespace_for(*self, path, fail_on_ambiguity);
  if (!name) return failed(name.error());
  return std::move(*name);
}

Result<std::vector<New<NamespaceBindingClass>>> registry_resolve_files(Shared<NamespaceRegistryClass> self,
                                                                       bool fail_on_ambiguity) {
  auto files = registry::resolve_files(*self, fail_on_ambiguity);
  if (!files) return failed(files.error());
  std::vector<New<NamespaceBindingClass>> out;
  out.reserve(files->size());
  // Each binding is moved into its own new object, keeping the order the core returned.
  for (auto& binding : *files) out.push_back(New<NamespaceBindingClass>{std::move(binding)});
  return out;
}

// root and default_namespace are read-only getters; root is rendered by registry::display rather
// than returned as a raw path.
std::string registry_root(Shared<NamespaceRegistryClass> self) { return registry::display(self->root); }
std::string registry_default_namespace(Shared<NamespaceRegistryClass> self) { return self->default_namespace; }

std::string binding_path(Shared<NamespaceBindingClass> self) { return registry::display(self->path); }
std::string binding_namespace(Shared<NamespaceBindingClass> self) { return self->namespace_; }

}  // namespace

void NamespaceRegistryClass::define(bind::ClassBuilder<NamespaceRegistryClass>& b) {
  b.method<&registry_discover, "discover(path)">();
  b.method<&registry_from_file, "from_file(path)">();
  b.method<&registry_namespace_for, "namespace_for($self, path, fail_on_ambiguity)">();
  b.method<&registry_resolve_files, "resolve_files($self, fail_on_ambiguity)">();
  b.getter<&registry_root>("root");
  b.getter<&registry_default_namespace>("default_namespace");
}

void NamespaceBindingClass::define(bind::ClassBuilder<NamespaceBindingClass>& b) {
  b.getter<&binding_path>("path");
  b.getter<&binding_namespace>("namespace");
}

}  // namespace tev::python
