// Operators are reached by op-type name only: the registry maps each name to a creator.
#pragma once

#include <map>
#include <new>
#include <string>
#include <vector>

#include "zvela_types.h"

namespace zvela {

template <class Base>
class RegisterCreatorVoidBase {
  public:
    virtual Base* Create() = 0;
    virtual ~RegisterCreatorVoidBase() = default;
};

template <class Op, class Base>
class RegisterCreatorVoid : public RegisterCreatorVoidBase<Base> {
  public:
    // Value-initialised, so every member of the operator starts at zero.
    Base* Create() override { return new (std::nothrow) Op(); }
};

using OperatorCreator = RegisterCreatorVoidBase<zOperatorAPI>;
using OperatorRegistry = std::map<std::string, OperatorCreator*>;

OperatorRegistry& operator_registry();

// Registration routine: one creator per known op type in the fixed key order, then its hook.
void init(OperatorRegistry& registry);
void clear_operator_registry(OperatorRegistry& registry);

// The op-type keys in registration order.
const std::vector<std::string>& operator_keys();

// What each operator unit contributes; units add themselves at load time.
struct OperatorUnit {
    const char* key;
    OperatorCreator* (*make_creator)();
    int (*hook)();
};
bool add_operator_unit(const OperatorUnit& unit);
const OperatorUnit* find_operator_unit(const std::string& key);

}  // namespace zvela

// Used once in each operator unit, inside namespace zvela, after the class definition.
#define ZVELA_REGISTER_OPERATOR(Op)                                                \
    int Op##_register_hook() { return 0; }                                         \
    namespace {                                                                    \
    const bool Op##_unit_added = ::zvela::add_operator_unit(                       \
        {#Op,                                                                      \
         []() -> ::zvela::OperatorCreator* {                                       \
             return new ::zvela::RegisterCreatorVoid<Op, ::zvela::zOperatorAPI>(); \
         },                                                                        \
         &Op##_register_hook});                                                    \
    }
