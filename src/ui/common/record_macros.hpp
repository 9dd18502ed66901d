#pragma once
// One declaration per message variant or record: its fields, the `fields()` visitor that
// the diagnostic text form walks, and its `kName`, all from one line, so that a field added
// is a field printed. And the sum types over a list of variants, whose constructors and
// copy, move and destruction are defined in one .cpp (or two for `Message`): a large variant
// is then built and torn down there only, not in every file that makes a message.
//
//   TARNVIK_VARIANT(AiToken, (uint64_t, request), (std::string, text))
//     struct AiToken { uint64_t request{}; std::string text{}; fields(v): v(request), v(text);
//                      kName = "AiToken" }   -- printed `AiToken(3, "hi")`
//   TARNVIK_RECORD(Point, (float, x), (float, y))
//     the same with named fields       -- printed `Point { x: 1.0, y: 2.0 }`
//   (std::string, key, secret)          a field printed as "<redacted>"
//   (TextResult<std::string>, result, noinit)   a field of a type without a default
//
// A field type must not hold a top-level comma (use an alias).
#include <string_view>
#include <utility>
#include <variant>

// ---- for-each over a list of parenthesised fields ------------------------------------------

#define TARNVIK_PP_PARENS ()
#define TARNVIK_PP_EXPAND(...) \
    TARNVIK_PP_EXPAND3(TARNVIK_PP_EXPAND3(TARNVIK_PP_EXPAND3(TARNVIK_PP_EXPAND3(__VA_ARGS__))))
#define TARNVIK_PP_EXPAND3(...) \
    TARNVIK_PP_EXPAND2(TARNVIK_PP_EXPAND2(TARNVIK_PP_EXPAND2(TARNVIK_PP_EXPAND2(__VA_ARGS__))))
#define TARNVIK_PP_EXPAND2(...) \
    TARNVIK_PP_EXPAND1(TARNVIK_PP_EXPAND1(TARNVIK_PP_EXPAND1(TARNVIK_PP_EXPAND1(__VA_ARGS__))))
#define TARNVIK_PP_EXPAND1(...) __VA_ARGS__
#define TARNVIK_PP_FOR_EACH(m, ...) \
    __VA_OPT__(TARNVIK_PP_EXPAND(TARNVIK_PP_FOR_EACH_STEP(m, __VA_ARGS__)))
#define TARNVIK_PP_FOR_EACH_STEP(m, field, ...) \
    m field __VA_OPT__(TARNVIK_PP_FOR_EACH_AGAIN TARNVIK_PP_PARENS(m, __VA_ARGS__))
#define TARNVIK_PP_FOR_EACH_AGAIN() TARNVIK_PP_FOR_EACH_STEP

// ---- records -------------------------------------------------------------------------------

// A field is (type, name) or (type, name, kind): no kind is value-initialised (numbers 0,
// flags false), `noinit` is for a type without a default (a result, a sum type), `secret`
// prints as "<redacted>".
#define TARNVIK_PP_FIELD_DECL(type, name, ...) TARNVIK_PP_DECL_##__VA_ARGS__(type, name)
#define TARNVIK_PP_DECL_(type, name) type name{};
#define TARNVIK_PP_DECL_noinit(type, name) type name;
#define TARNVIK_PP_DECL_secret(type, name) type name{};
#define TARNVIK_PP_SHOW_(name) name
#define TARNVIK_PP_SHOW_noinit(name) name
#define TARNVIK_PP_SHOW_secret(name) ::tarnvik::ui::common::kRedacted
#define TARNVIK_PP_FIELD_VISIT(type, name, ...) v(TARNVIK_PP_SHOW_##__VA_ARGS__(name));
#define TARNVIK_PP_FIELD_VISIT_NAMED(type, name, ...) v(#name, TARNVIK_PP_SHOW_##__VA_ARGS__(name));

#define TARNVIK_PP_RECORD_BODY(display, visit, ...)                 \
    TARNVIK_PP_FOR_EACH(TARNVIK_PP_FIELD_DECL, __VA_ARGS__)         \
    __VA_OPT__(template <class V> void fields(V& v)                 \
                   const {TARNVIK_PP_FOR_EACH(visit, __VA_ARGS__)}) \
    static constexpr std::string_view kName = display;

// A variant of a message enum: its name, then its payload in parentheses.
#define TARNVIK_VARIANT(Name, ...)                                         \
    struct Name {                                                          \
        TARNVIK_PP_RECORD_BODY(#Name, TARNVIK_PP_FIELD_VISIT, __VA_ARGS__) \
    };
// A record: its name, then its fields as "name: value" in braces.
#define TARNVIK_RECORD(Name, ...)                                                \
    struct Name {                                                                \
        TARNVIK_PP_RECORD_BODY(#Name, TARNVIK_PP_FIELD_VISIT_NAMED, __VA_ARGS__) \
    };
// A tuple: printed as its parts, without a name.
#define TARNVIK_TUPLE(Name, ...)                                        \
    struct Name {                                                       \
        TARNVIK_PP_RECORD_BODY("", TARNVIK_PP_FIELD_VISIT, __VA_ARGS__) \
    };

// ---- sum types over a list of variants -------------------------------------------------------
//
// A list is a macro LIST(X, Y, c) that calls X(c, Name, fields...) for its first variant and
// Y(c, Name, fields...) for every further one, in the fixed order; c is (Sum, namespace).

#define TARNVIK_PP_CTX_SUM(sum, ns) sum
#define TARNVIK_PP_CTX_NS(sum, ns) ns
#define TARNVIK_PP_DEFINE_VARIANT(c, Name, ...) TARNVIK_VARIANT(Name, __VA_ARGS__)
#define TARNVIK_PP_FIRST_ALT(c, Name, ...) TARNVIK_PP_CTX_NS c::Name
#define TARNVIK_PP_NEXT_ALT(c, Name, ...) , TARNVIK_PP_CTX_NS c::Name
#define TARNVIK_PP_CTOR_DECL(c, Name, ...) \
    TARNVIK_PP_CTX_SUM c(TARNVIK_PP_CTX_NS c::Name x);  // NOLINT: implicit by design
#define TARNVIK_PP_CTOR_DEF(c, Name, ...)                                   \
    TARNVIK_PP_CTX_SUM c::TARNVIK_PP_CTX_SUM c(TARNVIK_PP_CTX_NS c::Name x) \
        : v(std::in_place_type<TARNVIK_PP_CTX_NS c::Name>, std::move(x)) {}

// The variant structs of a list, inside their namespace.
#define TARNVIK_DEFINE_VARIANTS(LIST) LIST(TARNVIK_PP_DEFINE_VARIANT, TARNVIK_PP_DEFINE_VARIANT, ())

// The members of a sum type: `v`, one implicit constructor per variant, and copy, move and
// destruction, all defined by TARNVIK_DEFINE_SUM_TYPE.
#define TARNVIK_SUM_TYPE_MEMBERS(Sum, ns, LIST)                                               \
    using Variant = std::variant<LIST(TARNVIK_PP_FIRST_ALT, TARNVIK_PP_NEXT_ALT, (Sum, ns))>; \
    Variant v;                                                                                \
    LIST(TARNVIK_PP_CTOR_DECL, TARNVIK_PP_CTOR_DECL, (Sum, ns))                               \
    Sum(const Sum&);                                                                          \
    Sum(Sum&&) noexcept;                                                                      \
    Sum& operator=(const Sum&);                                                               \
    Sum& operator=(Sum&&) noexcept;                                                           \
    ~Sum();

// A sum type in a header: its variant structs inside namespace `ns`, then `struct Sum` with its
// members. Its definitions go in one .cpp (below).
#define TARNVIK_DECLARE_SUM_TYPE(Sum, ns, LIST) \
    namespace ns {                              \
    TARNVIK_DEFINE_VARIANTS(LIST)               \
    }                                           \
    struct Sum {                                \
        TARNVIK_SUM_TYPE_MEMBERS(Sum, ns, LIST) \
    };

// In one .cpp: the definitions that TARNVIK_SUM_TYPE_MEMBERS declares. A large sum type can
// define its constructors and its copy, move and destruction in two files instead.
#define TARNVIK_DEFINE_SUM_TYPE_CONSTRUCTORS(Sum, ns, LIST) \
    LIST(TARNVIK_PP_CTOR_DEF, TARNVIK_PP_CTOR_DEF, (Sum, ns))
#define TARNVIK_DEFINE_SUM_TYPE_SPECIALS(Sum)      \
    Sum::Sum(const Sum&) = default;                \
    Sum::Sum(Sum&&) noexcept = default;            \
    Sum& Sum::operator=(const Sum&) = default;     \
    Sum& Sum::operator=(Sum&&) noexcept = default; \
    Sum::~Sum() = default;
#define TARNVIK_DEFINE_SUM_TYPE(Sum, ns, LIST)          \
    TARNVIK_DEFINE_SUM_TYPE_CONSTRUCTORS(Sum, ns, LIST) \
    TARNVIK_DEFINE_SUM_TYPE_SPECIALS(Sum)
