/*
 * Maps decisions to the leading word of their reason codes, and source classes to a trust order
 * that differs from their declaration order.
 */
#include "authority/enums.h"

namespace tev::authority {

std::string_view reason_word(FinalDecision d) {
  switch (d) {
    case FinalDecision::Allow: return "allowed";
    case FinalDecision::Deny: return "denied";
    case FinalDecision::Escalate: return "escalated";
    case FinalDecision::NotApplicable: return "not_applicable";
    case FinalDecision::Reject: return "rejected";
  }
  return "";
}

int trust_rank(SourceClass c) {
  switch (c) {
    case SourceClass::SystemOfRecord: return 0;
    case SourceClass::Attested: return 1;
    case SourceClass::ManualApproval: return 2;
    case SourceClass::RuntimeObserved: return 3;
    case SourceClass::Derived: return 4;
    case SourceClass::CallerSupplied: return 5;
    case SourceClass::UnknownSource: return 6;
  }
  return 6;
}

// Ties keep a; weaker(SystemOfRecord, Derived) is Derived, since rank 4 is above rank 0.
SourceClass weaker(SourceClass a, SourceClass b) { return trust_rank(b) > trust_rank(a) ? b : a; }

}  // namespace tev::authority
