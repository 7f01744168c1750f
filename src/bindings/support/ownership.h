// Who owns a bound object while pybind11 hands it to Python, when memory
// runs out part way.
//
// pybind11 stores a new object's pointer in its Python instance, then
// allocates to register the instance, and only then moves the object into
// the instance's holder. When that registration fails (std::bad_alloc),
// two owners are left: the holder the object came in (a factory's
// unique_ptr, a returned shared_ptr) frees it while unwinding, and the
// instance's dealloc frees the pointer again, since no holder was made. And
// its keep-alive marks the instance as having patients before the
// allocation that records one, so a failed record leaves the instance's
// dealloc failing an internal check (std::terminate).
//
// Every class the engine binds is declared with bound_class, whose
// instances have exactly one owner of the object at every step (see
// init_instance below). Keep-alives go through keep_alive() or the
// kit_keep_alive call policy, which record the patient before marking
// anything; so does a member handed out by reference: policy reference
// with kit_keep_alive<0, 1>, never reference_internal, whose keep-alive is
// pybind11's own.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quarrin::bind {

namespace ownership_detail {

template <class H>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

template <class H>
struct is_unique_ptr : std::false_type {};
template <class T, class D>
struct is_unique_ptr<std::unique_ptr<T, D>> : std::true_type {};

// Replaces pybind11's init_instance for type T held by Holder. When the
// caller hands a holder (a factory's, a returned smart pointer), the
// instance is registered first and takes the holder only then, by a move or
// copy that cannot fail: a failed registration leaves the caller's holder
// the one owner. When the instance owns a bare pointer, the holder is made
// first: a failed registration leaves the instance the one owner.
template <class T, class Holder>
void init_instance(pybind11::detail::instance* inst, const void* holder_ptr) {
  static_assert(is_shared_ptr<Holder>::value || is_unique_ptr<Holder>::value,
                "bound_class supports std::unique_ptr and std::shared_ptr holders");
  pybind11::detail::value_and_holder v_h = inst->get_value_and_holder(pybind11::detail::get_type_info(typeid(T)));
  void* place = std::addressof(v_h.template holder<Holder>());
  if (holder_ptr == nullptr && inst->owned && !v_h.holder_constructed()) {
    T* value = v_h.template value_ptr<T>();
    if constexpr (is_shared_ptr<Holder>::value) {
      Holder made;
      try {
        made = Holder(value);  // allocates its count; on failure it has deleted value
      } catch (...) {
        v_h.value_ptr() = nullptr;  // so the instance does not free it again
        throw;
      }
      new (place) Holder(std::move(made));
    } else {
      new (place) Holder(value);
    }
    v_h.set_holder_constructed();
  }
  if (!v_h.instance_registered()) {
    try {
      pybind11::detail::register_instance(inst, v_h.value_ptr(), v_h.type);
    } catch (...) {
      if (!v_h.holder_constructed()) v_h.value_ptr() = nullptr;  // the caller still owns it
      throw;
    }
    v_h.set_instance_registered();
  }
  if (holder_ptr != nullptr && !v_h.holder_constructed()) {
    // A shared_ptr is copied (the caller's copy stays its own), a
    // unique_ptr moved out of the caller's: neither allocates.
    if constexpr (std::is_copy_constructible_v<Holder>) {
      new (place) Holder(*static_cast<const Holder*>(holder_ptr));
    } else {
      new (place) Holder(std::move(*const_cast<Holder*>(static_cast<const Holder*>(holder_ptr))));
    }
    v_h.set_holder_constructed();
  }
}

}  // namespace ownership_detail

// pybind11::class_ with the safe order above; used exactly as class_ is.
//
// Its constructors (py::init<Args...>() and py::init(factory), given to
// def() of the bound_class itself, the first of a chain) always hand
// pybind11 a holder: pybind11 then registers the instance inside the call,
// where a failure becomes MemoryError. Given a bare pointer or a value, it
// registers the instance after the call has returned, where an exception
// has no handler and terminates the process.
template <class T, class... Options>
class bound_class : public pybind11::class_<T, Options...> {
  using Base = pybind11::class_<T, Options...>;

 public:
  using holder_type = typename Base::holder_type;

  template <class... Extra>
  bound_class(pybind11::handle scope, const char* name, const Extra&... extra) : Base(scope, name, extra...) {
    pybind11::detail::type_info* info = pybind11::detail::get_type_info(reinterpret_cast<PyTypeObject*>(this->ptr()));
    info->init_instance = &ownership_detail::init_instance<T, holder_type>;
  }

  using Base::def;

  template <class... Args, class... Extra>
  bound_class& def(const pybind11::detail::initimpl::constructor<Args...>& init, const Extra&... extra) {
    (void)init;
    Base::def(pybind11::init([](Args... args) { return make(std::forward<Args>(args)...); }), extra...);
    return *this;
  }

  template <class... Args, class... Extra>
  bound_class& def(pybind11::detail::initimpl::factory<Args...>&& init, const Extra&... extra) {
    using Factory = std::remove_reference_t<decltype(init.class_factory)>;
    def_holder_factory(std::move(init.class_factory),
                       static_cast<pybind11::detail::function_signature_t<Factory>*>(nullptr), extra...);
    return *this;
  }

 private:
  template <class... Args>
  static holder_type make(Args&&... args) {
    if constexpr (ownership_detail::is_shared_ptr<holder_type>::value) {
      return std::make_shared<T>(std::forward<Args>(args)...);
    } else {
      return std::make_unique<T>(std::forward<Args>(args)...);
    }
  }

  // What a factory returns, as the holder: a holder or smart pointer as it
  // is, a bare pointer owned from here on, a value moved into a new object.
  template <class R>
  static holder_type to_holder(R&& made) {
    using Made = std::remove_cvref_t<R>;
    if constexpr (std::is_pointer_v<Made>) {
      return holder_type(made);  // a shared_ptr that cannot count it deletes it
    } else if constexpr (std::is_constructible_v<holder_type, Made&&>) {
      return holder_type(std::move(made));
    } else {
      return make(std::move(made));
    }
  }

  template <class Factory, class R, class... Args, class... Extra>
  void def_holder_factory(Factory&& factory, R (*)(Args...), const Extra&... extra) {
    Base::def(pybind11::init([factory = std::move(factory)](Args... args) -> holder_type {
                return to_holder(factory(std::forward<Args>(args)...));
              }),
              extra...);
  }
};

// Keeps `patient` alive at least as long as `nurse`, as pybind11's
// keep_alive does, but records the patient before marking the nurse, so a
// failed record (MemoryError) leaves nothing changed.
void keep_alive(pybind11::handle nurse, pybind11::handle patient);

// The call policy form: kit_keep_alive<1, 2>() instead of
// pybind11::keep_alive<1, 2>().
template <size_t Nurse, size_t Patient>
struct kit_keep_alive {};

}  // namespace quarrin::bind

namespace pybind11::detail {

template <size_t Nurse, size_t Patient>
struct process_attribute<quarrin::bind::kit_keep_alive<Nurse, Patient>>
    : public process_attribute_default<quarrin::bind::kit_keep_alive<Nurse, Patient>> {
  static handle arg(function_call& call, size_t n, handle ret) {
    if (n == 0) return ret;
    if (n == 1 && call.init_self) return call.init_self;
    if (n <= call.args.size()) return call.args[n - 1];
    return handle();
  }
  static void precall(function_call& call) {
    if constexpr (Nurse != 0 && Patient != 0) quarrin::bind::keep_alive(arg(call, Nurse, {}), arg(call, Patient, {}));
  }
  static void postcall(function_call& call, handle ret) {
    if constexpr (Nurse == 0 || Patient == 0) {
      try {
        quarrin::bind::keep_alive(arg(call, Nurse, ret), arg(call, Patient, ret));
      } catch (...) {
        ret.dec_ref();  // the call's answer is dropped with the error: nobody else will
        throw;
      }
    }
  }
};

}  // namespace pybind11::detail
