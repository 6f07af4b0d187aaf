#include "calm/document.h"

#include "support/try.h"

namespace tev::calm {

std::string_view to_string(CalmNodeType type) {
  return json::Codec<CalmNodeType>::names[static_cast<std::size_t>(type)];
}

std::string default_calm_version() { return "2.0"; }

}  // namespace tev::calm

namespace tev::json {
namespace {

// Tries each form in order; the first that reads wins.
template <class Variant, class First, class Second>
Status read_untagged(const Value& v, Variant& out, std::string_view name) {
  First first{};
  if (Codec<First>::read(v, first)) {
    out.template emplace<First>(std::move(first));
    return {};
  }
  Second second{};
  if (Codec<Second>::read(v, second)) {
    out.template emplace<Second>(std::move(second));
    return {};
  }
  return std::unexpected(Error::custom("data did not match any variant of untagged enum " +
                                       std::string(name)));
}

}  // namespace

namespace {

// One form read straight from the text, into the variant's own alternative when it already
// holds that form, so a reused record keeps its strings' room.
template <class Form, class Variant>
bool read_form(TextReader& r, Variant& out) {
  Form* form = std::get_if<Form>(&out);
  if (form == nullptr) form = &out.template emplace<Form>();
  return bool(Codec<Form>::read(r, *form));
}

// From text, each form is tried in order where the value stands. When neither reads (or the
// text repeats a key, which a record read from text refuses), the value is read whole and
// matched as a parsed document's is, so results and errors stay those of the parsed road.
template <class First, class Second, class Variant>
Status read_untagged_text(TextReader& r, Variant& out, std::string_view name) {
  const TextReader::Mark start = r.mark();
  if (read_form<First>(r, out)) return {};
  r.rewind(start);
  if (read_form<Second>(r, out)) return {};
  r.rewind(start);
  auto value = r.parse_value();
  TEV_TRY(value);
  if (auto st = read_untagged<Variant, First, Second>(*value, out, name); !st)
    return std::unexpected(r.fix(std::move(st.error())));
  return {};
}

}  // namespace

Status Codec<calm::RelationshipType>::read(TextReader& r, calm::RelationshipType& out) {
  return read_untagged_text<calm::RelationshipType::Flow, std::string>(r, out.form,
                                                                         "RelationshipType");
}

Status Codec<calm::Parties>::read(TextReader& r, calm::Parties& out) {
  return read_untagged_text<calm::Parties::SourceDestination, calm::Parties::OwnerOwned>(
      r, out.form, "Parties");
}

Status Codec<calm::RelationshipType>::read(const Value& v, calm::RelationshipType& out) {
  return read_untagged<decltype(out.form), calm::RelationshipType::Flow, std::string>(
      v, out.form, "RelationshipType");
}

void Codec<calm::RelationshipType>::write(Writer& w, const calm::RelationshipType& v) {
  std::visit([&](const auto& form) { json::write(w, form); }, v.form);
}

Status Codec<calm::Parties>::read(const Value& v, calm::Parties& out) {
  return read_untagged<decltype(out.form), calm::Parties::SourceDestination,
                       calm::Parties::OwnerOwned>(v, out.form, "Parties");
}

void Codec<calm::Parties>::write(Writer& w, const calm::Parties& v) {
  std::visit([&](const auto& form) { json::write(w, form); }, v.form);
}

}  // namespace tev::json
