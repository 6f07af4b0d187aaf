from typing import ClassVar, Never, Self, SupportsFloat, SupportsIndex, TypeAlias, final

# What a stored attribute, field or JSON value reads back as.
_JsonValue: TypeAlias = None | bool | int | float | str | list[_JsonValue] | dict[str, _JsonValue]
# Numbers the module reads as a double (float, int, anything with __float__ or __index__).
_Real: TypeAlias = SupportsFloat | SupportsIndex

__version__: str

__all__ = [
    "__version__",
    "Entity",
    "Resource",
    "Flow",
    "ResourceInstance",
    "Instance",
    "Mapping",
    "Projection",
    "Graph",
    "Role",
    "Relation",
    "NamespaceRegistry",
    "NamespaceBinding",
    "Severity",
    "Violation",
    "EvaluationResult",
    "UnaryOp",
    "Quantifier",
    "BinaryOp",
    "AggregateFunction",
    "WindowSpec",
    "Expression",
    "NormalizedExpression",
    "FinalDecision",
    "PolicyModality",
    "SourceClass",
    "ClaimLevel",
    "AuthorityEnvironment",
    "evaluate_authority",
    "Dimension",
    "Unit",
    "format_source",
    "check_format",
    "SemanticTruth",
    "DiagnosticSeverity",
    "ValidationMode",
    "ApprovalState",
    "SignatureState",
    "ConceptStatus",
    "ConceptKind",
    "AliasStatus",
    "SemanticValidationStatus",
    "SemanticPack",
    "SemanticValidationResult",
    "build_semantic_pack",
    "validate_semantic_pack",
    "validate_graph_with_pack",
    "sign_pack",
    "verify_pack_signature",
    "diff_packs",
    "compute_pack_hash",
    "normalize_lookup_key",
    "resolve_concept",
]

# What only the module makes: calling the class raises TypeError "No constructor defined for
# {Class}", and the required argument no value can fill makes a type checker refuse the call too.
# The base exists only here.
class _NoConstructor:
    def __new__(cls, *, no_constructor: Never) -> Self: ...

# Model elements

# What entities, resources, flows, resource instances and roles share: an id, a namespace (None
# for "default") and an attribute map. The base exists only here.
class _Element:
    @property
    def id(self) -> str: ...
    @property
    def namespace(self) -> str | None: ...
    def get_attribute(self, key: str) -> _JsonValue: ...
    def set_attribute(self, key: str, value: object) -> None:
        """Store value, converted to JSON, under key.

        The value is counted while it is converted: 64 for each value, plus 2 for each level it
        is nested, plus the UTF-8 bytes of each string and key, each use of a shared part again.
        A count passing 2**26 (67108864) raises MemoryError "Attribute value too large: size {n},
        above the limit of 67108864" as soon as it does, and nothing is stored.
        """

@final
class Entity(_Element):
    def __init__(self, name: str, namespace: str | None = None) -> None: ...
    @property
    def name(self) -> str: ...

@final
class Resource(_Element):
    def __init__(self, name: str, unit: str, namespace: str | None = None) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def unit(self) -> str: ...

@final
class Flow(_Element):
    def __init__(self, resource_id: str, from_id: str, to_id: str, quantity: _Real) -> None: ...
    @property
    def resource_id(self) -> str: ...
    @property
    def from_id(self) -> str: ...
    @property
    def to_id(self) -> str: ...
    @property
    def quantity(self) -> float: ...

@final
class ResourceInstance(_Element):
    def __init__(self, resource_id: str, entity_id: str, namespace: str | None = None) -> None: ...
    @property
    def resource_id(self) -> str: ...
    @property
    def entity_id(self) -> str: ...

@final
class Instance:
    def __init__(self, name: str, entity_type: str, namespace: str | None = None) -> None: ...
    @property
    def id(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def entity_type(self) -> str: ...
    @property
    def namespace(self) -> str | None: ...
    def get_field(self, key: str) -> _JsonValue: ...
    def set_field(self, key: str, value: object) -> None:
        """Store value, converted to JSON, under key.

        Counted and bounded as Entity.set_attribute is; a count passing 2**26 raises MemoryError
        "Field value too large: size {n}, above the limit of 67108864".
        """

@final
class Mapping(_NoConstructor):
    @property
    def name(self) -> str: ...
    @property
    def target_format(self) -> str: ...

@final
class Projection(_NoConstructor):
    @property
    def name(self) -> str: ...
    @property
    def target_format(self) -> str: ...

@final
class Role(_Element):
    def __init__(self, name: str, namespace: str | None = None) -> None: ...
    @property
    def name(self) -> str: ...

@final
class Relation:
    def __init__(
        self,
        name: str,
        subject_role_id: str,
        predicate: str,
        object_role_id: str,
        namespace: str | None = None,
        via_flow_id: str | None = None,
    ) -> None: ...
    @property
    def id(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def namespace(self) -> str: ...
    @property
    def subject_role_id(self) -> str: ...
    @property
    def predicate(self) -> str: ...
    @property
    def object_role_id(self) -> str: ...
    @property
    def via_flow_id(self) -> str | None: ...

# The model

@final
class Graph:
    def set_evaluation_mode(self, use_three_valued_logic: bool) -> None: ...
    def use_three_valued_logic(self) -> bool: ...
    @staticmethod
    def parse(source: str) -> Graph: ...
    @staticmethod
    def parse_to_ast_json(source: str) -> str: ...
    def add_entity(self, entity: Entity) -> None: ...
    def add_resource(self, resource: Resource) -> None: ...
    def add_flow(self, flow: Flow) -> None: ...
    def add_instance(self, instance: ResourceInstance) -> None: ...
    def add_role(self, role: Role) -> None: ...
    def add_relation(self, relation: Relation) -> None: ...
    def add_policy(self, policy_json: str) -> None: ...
    def add_association(self, owner: str, owned: str, rel_type: str) -> None: ...
    def entity_count(self) -> int: ...
    def resource_count(self) -> int: ...
    def flow_count(self) -> int: ...
    def instance_count(self) -> int: ...
    def pattern_count(self) -> int: ...
    def role_count(self) -> int: ...
    def relation_count(self) -> int: ...
    def has_entity(self, id: str) -> bool: ...
    def has_resource(self, id: str) -> bool: ...
    def has_flow(self, id: str) -> bool: ...
    def has_instance(self, id: str) -> bool: ...
    def get_entity(self, id: str) -> Entity | None: ...
    def get_resource(self, id: str) -> Resource | None: ...
    def get_flow(self, id: str) -> Flow | None: ...
    def get_instance(self, id: str) -> ResourceInstance | None: ...
    def find_entity_by_name(self, name: str) -> str | None: ...
    def find_resource_by_name(self, name: str) -> str | None: ...
    def find_role_by_name(self, name: str) -> str | None: ...
    def flows_from(self, entity_id: str) -> list[Flow]: ...
    def flows_to(self, entity_id: str) -> list[Flow]: ...
    def all_entities(self) -> list[Entity]: ...
    def all_resources(self) -> list[Resource]: ...
    def all_flows(self) -> list[Flow]: ...
    def all_instances(self) -> list[ResourceInstance]: ...
    def all_roles(self) -> list[Role]: ...
    def all_relations(self) -> list[Relation]: ...
    def evaluate_policy(self, policy_json: str) -> EvaluationResult: ...
    def export_calm(self) -> str: ...
    def export_protobuf(
        self,
        package: str,
        namespace: str = "",
        projection_name: str = "",
        include_governance: bool = False,
        include_services: bool = False,
    ) -> str: ...
    @staticmethod
    def import_calm(calm_json: str) -> Graph: ...

# Registry

@final
class NamespaceRegistry(_NoConstructor):
    @staticmethod
    def discover(path: str) -> NamespaceRegistry | None: ...
    @staticmethod
    def from_file(path: str) -> NamespaceRegistry: ...
    def namespace_for(self, path: str, fail_on_ambiguity: bool) -> str: ...
    def resolve_files(self, fail_on_ambiguity: bool) -> list[NamespaceBinding]: ...
    @property
    def root(self) -> str: ...
    @property
    def default_namespace(self) -> str: ...

@final
class NamespaceBinding(_NoConstructor):
    @property
    def path(self) -> str: ...
    @property
    def namespace(self) -> str: ...

# Enumerations: members are class attributes; a member equals members of its own class and
# ints of its value, converts with int(), and is not hashable or ordered. The base exists only
# here, to say that once.

class _Enumeration(_NoConstructor):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __int__(self) -> int: ...

@final
class Severity(_Enumeration):
    Error: ClassVar[Severity]
    Warning: ClassVar[Severity]
    Info: ClassVar[Severity]

@final
class UnaryOp(_Enumeration):
    Not: ClassVar[UnaryOp]
    Negate: ClassVar[UnaryOp]

@final
class Quantifier(_Enumeration):
    ForAll: ClassVar[Quantifier]
    Exists: ClassVar[Quantifier]
    ExistsUnique: ClassVar[Quantifier]

@final
class BinaryOp(_Enumeration):
    And: ClassVar[BinaryOp]
    Or: ClassVar[BinaryOp]
    Equal: ClassVar[BinaryOp]
    NotEqual: ClassVar[BinaryOp]
    GreaterThan: ClassVar[BinaryOp]
    LessThan: ClassVar[BinaryOp]
    GreaterThanOrEqual: ClassVar[BinaryOp]
    LessThanOrEqual: ClassVar[BinaryOp]
    Plus: ClassVar[BinaryOp]
    Minus: ClassVar[BinaryOp]
    Multiply: ClassVar[BinaryOp]
    Divide: ClassVar[BinaryOp]
    Contains: ClassVar[BinaryOp]
    StartsWith: ClassVar[BinaryOp]
    EndsWith: ClassVar[BinaryOp]
    Matches: ClassVar[BinaryOp]
    HasRole: ClassVar[BinaryOp]
    Before: ClassVar[BinaryOp]
    After: ClassVar[BinaryOp]
    During: ClassVar[BinaryOp]

@final
class AggregateFunction(_Enumeration):
    Count: ClassVar[AggregateFunction]
    Sum: ClassVar[AggregateFunction]
    Min: ClassVar[AggregateFunction]
    Max: ClassVar[AggregateFunction]
    Avg: ClassVar[AggregateFunction]

@final
class FinalDecision(_Enumeration):
    Allow: ClassVar[FinalDecision]
    Deny: ClassVar[FinalDecision]
    Escalate: ClassVar[FinalDecision]
    NotApplicable: ClassVar[FinalDecision]
    Reject: ClassVar[FinalDecision]

@final
class PolicyModality(_Enumeration):
    Permission: ClassVar[PolicyModality]
    Prohibition: ClassVar[PolicyModality]
    Obligation: ClassVar[PolicyModality]
    Override: ClassVar[PolicyModality]

@final
class SourceClass(_Enumeration):
    CallerSupplied: ClassVar[SourceClass]
    RuntimeObserved: ClassVar[SourceClass]
    SystemOfRecord: ClassVar[SourceClass]
    Attested: ClassVar[SourceClass]
    ManualApproval: ClassVar[SourceClass]
    Derived: ClassVar[SourceClass]
    UnknownSource: ClassVar[SourceClass]

@final
class ClaimLevel(_Enumeration):
    AuditBacked: ClassVar[ClaimLevel]
    Validated: ClassVar[ClaimLevel]
    FormallyProven: ClassVar[ClaimLevel]

@final
class SemanticTruth(_Enumeration):
    Valid: ClassVar[SemanticTruth]
    Invalid: ClassVar[SemanticTruth]
    Unknown: ClassVar[SemanticTruth]

@final
class DiagnosticSeverity(_Enumeration):
    Error: ClassVar[DiagnosticSeverity]
    Warning: ClassVar[DiagnosticSeverity]
    Info: ClassVar[DiagnosticSeverity]
    Hint: ClassVar[DiagnosticSeverity]

@final
class ValidationMode(_Enumeration):
    Off: ClassVar[ValidationMode]
    Warn: ClassVar[ValidationMode]
    Strict: ClassVar[ValidationMode]

@final
class ApprovalState(_Enumeration):
    Candidate: ClassVar[ApprovalState]
    Approved: ClassVar[ApprovalState]
    Rejected: ClassVar[ApprovalState]

@final
class SignatureState(_Enumeration):
    Unsigned: ClassVar[SignatureState]
    Signed: ClassVar[SignatureState]
    InvalidSignature: ClassVar[SignatureState]

@final
class ConceptStatus(_Enumeration):
    Active: ClassVar[ConceptStatus]
    Proposed: ClassVar[ConceptStatus]
    Deprecated: ClassVar[ConceptStatus]
    Rejected: ClassVar[ConceptStatus]
    ExternalOnly: ClassVar[ConceptStatus]

@final
class ConceptKind(_Enumeration):
    Entity: ClassVar[ConceptKind]
    Resource: ClassVar[ConceptKind]
    Role: ClassVar[ConceptKind]
    Flow: ClassVar[ConceptKind]
    Policy: ClassVar[ConceptKind]
    Metric: ClassVar[ConceptKind]
    Dimension: ClassVar[ConceptKind]
    Unit: ClassVar[ConceptKind]
    External: ClassVar[ConceptKind]

@final
class AliasStatus(_Enumeration):
    Approved: ClassVar[AliasStatus]
    Deprecated: ClassVar[AliasStatus]
    Ambiguous: ClassVar[AliasStatus]
    Blocked: ClassVar[AliasStatus]

@final
class SemanticValidationStatus(_Enumeration):
    Passed: ClassVar[SemanticValidationStatus]
    Failed: ClassVar[SemanticValidationStatus]
    Unknown: ClassVar[SemanticValidationStatus]
    Blocked: ClassVar[SemanticValidationStatus]

# Policy evaluation and expressions

@final
class Violation(_NoConstructor):
    @property
    def name(self) -> str: ...
    @property
    def message(self) -> str: ...
    @property
    def severity(self) -> Severity: ...

@final
class EvaluationResult(_NoConstructor):
    @property
    def is_satisfied(self) -> bool: ...
    @property
    def is_satisfied_tristate(self) -> bool | None: ...
    @property
    def violations(self) -> list[Violation]: ...

@final
class WindowSpec:
    def __init__(self, duration: SupportsIndex, unit: str) -> None: ...
    @property
    def duration(self) -> int: ...
    @property
    def unit(self) -> str: ...

@final
class Expression(_NoConstructor):
    """A policy expression, built by the static factories, which share their operands.

    Every walk of an expression (str, ==, normalize, is_equivalent) goes through the tree it stands
    for, so each factory bounds that tree's size: 64 for each node, counted as a tree (a subtree
    used twice counts twice), plus the bytes of its texts (names, units, decimals, timestamps); a
    literal 64 for each value it holds, plus 2 for each level a value is nested, plus the bytes of
    its strings and keys. A factory whose tree would pass 2**26 (67108864) raises MemoryError
    "Expression too large: size {n}, above the limit of 67108864". Expression.literal counts its
    value while converting it, each use of a shared part again, and refuses it as the count
    passes the limit, before building the rest; {n} is then the size counted so far.
    """

    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    @staticmethod
    def literal(value: object) -> Expression: ...
    @staticmethod
    def variable(name: str) -> Expression: ...
    @staticmethod
    def quantity(value: str, unit: str) -> Expression: ...
    @staticmethod
    def time(timestamp: str) -> Expression: ...
    @staticmethod
    def interval(start: str, end: str) -> Expression: ...
    @staticmethod
    def binary(op: BinaryOp, left: Expression, right: Expression) -> Expression: ...
    @staticmethod
    def unary(op: UnaryOp, operand: Expression) -> Expression: ...
    @staticmethod
    def cast(operand: Expression, target_type: str) -> Expression: ...
    @staticmethod
    def quantifier(q: Quantifier, variable: str, collection: Expression, condition: Expression) -> Expression: ...
    @staticmethod
    def member_access(object: str, member: str) -> Expression: ...
    @staticmethod
    def aggregation(
        function: AggregateFunction,
        collection: Expression,
        field: str | None = None,
        filter: Expression | None = None,
    ) -> Expression: ...
    @staticmethod
    def aggregation_comprehension(
        function: AggregateFunction,
        variable: str,
        collection: Expression,
        predicate: Expression,
        projection: Expression,
        window: WindowSpec | None = None,
        target_unit: str | None = None,
    ) -> Expression: ...
    @staticmethod
    def group_by(
        variable: str,
        collection: Expression,
        key: Expression,
        condition: Expression,
        filter: Expression | None = None,
    ) -> Expression: ...
    def normalize(self) -> NormalizedExpression: ...
    def is_equivalent(self, other: Expression) -> bool: ...

@final
class NormalizedExpression(_NoConstructor):
    """The canonical form of an Expression and its stable hash.

    It is never larger than the Expression it came from, so its hash, text, equality and
    inner_expression() stay within the Expression size bound (2**26; see Expression).
    """

    def __hash__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def stable_hash(self) -> int: ...
    def inner_expression(self) -> Expression: ...

# Units

@final
class Dimension(_NoConstructor):
    @staticmethod
    def parse(name: str) -> Dimension: ...

@final
class Unit:
    def __init__(self, symbol: str, name: str, dimension: str, base_factor: _Real, base_unit: str) -> None: ...
    @property
    def symbol(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def base_unit(self) -> str: ...
    @property
    def base_factor(self) -> float: ...

# Source formatting

def format_source(
    source: str,
    indent_width: SupportsIndex = 4,
    use_tabs: bool = False,
    preserve_comments: bool = True,
    sort_imports: bool = True,
) -> str: ...
def check_format(source: str, indent_width: SupportsIndex = 4, use_tabs: bool = False) -> bool: ...

# Authority decisions

@final
class AuthorityEnvironment:
    def __init__(self, config_json: str) -> None: ...
    def validate(self) -> None: ...
    def evaluate(self, request_json: str, facts_json: str = "[]") -> tuple[str, str]: ...

def evaluate_authority(config_json: str, request_json: str, facts_json: str = "[]") -> tuple[str, str]: ...

# Semantic packs

@final
class SemanticPack(_NoConstructor):
    @staticmethod
    def from_json(json: str) -> SemanticPack: ...
    def to_json(self) -> str: ...
    def pack_id(self) -> str: ...
    def schema_version(self) -> str: ...
    def approval_state(self) -> ApprovalState: ...
    def signature_state(self) -> SignatureState: ...
    def concept_count(self) -> int: ...
    def alias_count(self) -> int: ...
    def meaning_version(self) -> str: ...
    def meaning_fingerprint(self) -> str: ...
    def pack_content_hash(self) -> str: ...

@final
class SemanticValidationResult(_NoConstructor):
    @staticmethod
    def from_json(json: str) -> SemanticValidationResult: ...
    def status(self) -> SemanticValidationStatus: ...
    def diagnostics_json(self) -> str: ...
    def unsigned_fixture_bypass_used(self) -> bool: ...
    def first_approved_version_bypass_used(self) -> bool: ...

def build_semantic_pack(input_json: str) -> tuple[str, list[str]]: ...
def validate_semantic_pack(pack_json: str) -> list[str]: ...
def validate_graph_with_pack(pack_json: str, source: str, options_json: str) -> str: ...
def sign_pack(pack_json: str, private_key_pem: str) -> str: ...
def verify_pack_signature(pack_json: str, public_key_pem: str) -> bool: ...
def diff_packs(old_json: str, new_json: str) -> str: ...
def compute_pack_hash(pack_json: str) -> str: ...
def normalize_lookup_key(text: str) -> str: ...
def resolve_concept(raw_text: str, pack_json: str, options_json: str) -> str: ...
