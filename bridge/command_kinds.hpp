#pragma once

// The kinds every command is built from, so argument reading, thread hops and answers are
// written once:
//   call    pure work, answered at once             path operations
//   query   find the target, run on the main thread, wait, answer the result
//   setter  read one argument, post the change to the main thread, answer null from there
//   action  no argument, post, answer null from there
//   custom  anything else; the handler answers itself

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "bridge/args.hpp"
#include "bridge/command.hpp"

namespace ovu::bridge {

// Work that needs no window: `fn(const Invocation&)` returns Result<Json>, answered at once.
template <class F>
Command call(std::string name, F fn) {
  return {std::move(name), [fn = std::move(fn)](Invocation& inv) {
            inv.responder.respond(Result<Json>(fn(std::as_const(inv))));
          }};
}

// Anything else: `fn(Invocation&)` answers through the responder itself.
inline Command custom(std::string name, Handler fn) {
  return {std::move(name), std::move(fn)};
}

// Finds the object a command acts on. Runs on the main thread; the pointer is valid there
// until the task ends.
template <class T>
using TargetFinder = std::function<Result<T*>(const Invocation&)>;

namespace detail {
// A query's result as an answer: an InvokeResponse or an ordered_json as it is (for JSON whose
// member order matters), anything else through Result<Json>.
template <class R>
InvokeResponse to_response(R&& result) {
  if constexpr (std::is_same_v<std::decay_t<R>, InvokeResponse>) {
    return std::forward<R>(result);
  } else if constexpr (std::is_same_v<std::decay_t<R>, nlohmann::ordered_json>) {
    // Records the native side writes keep the member order they were written in.
    return InvokeResponse::ok_json(
        result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else {
    return InvokeResponse::from(Result<Json>(std::forward<R>(result)));
  }
}
}  // namespace detail

// Runs `fn(Invocation&)` (returning an InvokeResponse) on the main thread after everything
// queued there before it, and answers its result from there. A page's window and web view work
// is performed in the order the page sent it: a query that ran at once on the main thread while
// an earlier setter still waited in the queue would answer the state from before that change.
template <class F>
void in_order_on_main(Invocation& inv, F fn) {
  auto moved = std::make_shared<Invocation>(std::move(inv));
  const bool ran = moved->services.main->run_or_post(
      [moved, fn = std::move(fn)] { moved->responder.respond(fn(*moved)); });
  if (!ran) moved->responder.reject("the main thread is no longer running");
}

// A query: find the target and run `fn(T&)` (or `fn(T&, const Invocation&)`, for queries that
// read arguments) on the main thread, in order with the changes before it, and answer its
// result. `fn` returns Result<Json>, anything a Json can be built from, or an InvokeResponse.
template <class T, class F>
Command query(std::string name, TargetFinder<T> find, F fn) {
  return {std::move(name), [find = std::move(find), fn = std::move(fn)](Invocation& inv) {
            in_order_on_main(inv, [find, fn](Invocation& moved) -> InvokeResponse {
              auto target = find(moved);
              if (!target) return InvokeResponse::fail_message(target.error());
              if constexpr (std::is_invocable_v<const F&, T&, const Invocation&>) {
                return detail::to_response(fn(**target, std::as_const(moved)));
              } else {
                return detail::to_response(fn(**target));
              }
            });
          }};
}

// Runs `apply(T&, Invocation&)` (returning Status) on the main thread against the target and
// answers null or the failure from there. The responder and request travel with the task.
template <class T, class Apply>
void post_to_target(Invocation& inv, const TargetFinder<T>& find, Apply apply) {
  auto moved = std::make_shared<Invocation>(std::move(inv));
  const bool posted = inv.services.main->post([moved, find, apply = std::move(apply)] {
    auto target = find(*moved);
    if (!target) return moved->responder.reject(target.error());
    Status applied = apply(**target, *moved);
    if (!applied) return moved->responder.reject(applied.error());
    moved->responder.respond(Result<Json>(Json(nullptr)));
  });
  if (!posted) moved->responder.reject("the main thread is no longer running");
}

// A setter: read argument `key` with `reader` (Result<A>(const Json&)), then find the target
// and apply `fn(T&, A)` on the main thread; the answer (null, or the failure) is sent from
// there, so no thread waits for the window.
template <class A, class T, class F, class Reader = DefaultReader<A>>
Command setter(std::string name, TargetFinder<T> find, std::string key, F fn, Reader reader = {}) {
  return {std::move(name), [find = std::move(find), key = std::move(key), fn = std::move(fn),
                            reader = std::move(reader)](Invocation& inv) {
            auto value = arg<A>(inv, key, reader);
            if (!value) return inv.responder.reject(value.error());
            post_to_target<T>(
                inv, find, [fn, value = std::move(*value)](T& target, Invocation&) -> Status {
                  if constexpr (std::is_void_v<std::invoke_result_t<const F&, T&, const A&>>) {
                    fn(target, value);
                    return ok_status();
                  } else {
                    return fn(target, value);
                  }
                });
          }};
}

// A setter whose value may be null: a missing or null `key` reaches `fn(T&, std::optional<A>)`
// as none.
template <class A, class T, class F, class Reader = DefaultReader<A>>
Command opt_setter(std::string name, TargetFinder<T> find, std::string key, F fn,
                   Reader reader = {}) {
  return {std::move(name), [find = std::move(find), key = std::move(key), fn = std::move(fn),
                            reader = std::move(reader)](Invocation& inv) {
            auto value = opt_arg<A>(inv, key, reader);
            if (!value) return inv.responder.reject(value.error());
            post_to_target<T>(
                inv, find, [fn, value = std::move(*value)](T& target, Invocation&) -> Status {
                  using R = std::invoke_result_t<const F&, T&, const std::optional<A>&>;
                  if constexpr (std::is_void_v<R>) {
                    fn(target, value);
                    return ok_status();
                  } else {
                    return fn(target, value);
                  }
                });
          }};
}

// An action: no argument; find the target and run `fn(T&)` on the main thread, answer null.
template <class T, class F>
Command action(std::string name, TargetFinder<T> find, F fn) {
  return {std::move(name), [find = std::move(find), fn = std::move(fn)](Invocation& inv) {
            post_to_target<T>(inv, find, [fn](T& target, Invocation&) -> Status {
              if constexpr (std::is_void_v<std::invoke_result_t<const F&, T&>>) {
                fn(target);
                return ok_status();
              } else {
                return fn(target);
              }
            });
          }};
}

}  // namespace ovu::bridge
