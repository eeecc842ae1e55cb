#include "os/linux/secret_service.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace tq::os::linux_desktop {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTarget = "talvo_quorl_client::os";

// The name is stored with each item but not matched: an item that another tool stored under the
// same service and account is the same password.
const SecretSchema kSchema = {"org.talvoquorl.GenericPassword",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

Attributes attributes(const std::string& service, const std::string& account) {
  return Attributes(secret_attributes_build(&kSchema, "service", service.c_str(), "account",
                                            account.c_str(), nullptr));
}

long long millis(std::chrono::milliseconds d) { return static_cast<long long>(d.count()); }

// Why no session bus can be reached without starting one: GLib would otherwise try to launch a
// bus of its own, which a desktop without one does not want.
std::optional<std::string> no_session_bus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return std::nullopt;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat st {};
    const std::string bus = std::string(runtime) + "/bus";
    if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return std::nullopt;
  }
  return "no session bus (DBUS_SESSION_BUS_ADDRESS is unset and XDG_RUNTIME_DIR has none)";
}

// One piece of work for the store's thread.
struct Job {
  std::function<void(GCancellable*)> work;
  GCancellable* cancellable = g_cancellable_new();
  bool done = false;
  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { g_object_unref(cancellable); }
};

}  // namespace

struct SecretServiceKeychain::Impl {
  enum class State { Connecting, Connected, Unavailable };

  SecretServiceLimits limits;
  Clock::time_point connect_deadline;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;
  State state = State::Connecting;

  // The store's thread only.
  GDBusConnection* bus = nullptr;
  SecretService* service = nullptr;

  // Runs `work` on the store's thread after the work asked for before it. False when it did
  // not finish by `deadline`: it is cancelled then, and whatever it writes later is dropped by
  // the caller.
  bool run(std::function<void(GCancellable*)> work, Clock::time_point deadline) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::unique_lock lock(mutex);
    if (stopping) return false;
    queue.push_back(job);
    changed.notify_all();
    if (changed.wait_until(lock, deadline, [&] { return job->done; })) return true;
    lock.unlock();
    g_cancellable_cancel(job->cancellable);
    return false;
  }

  static void work_loop(const std::shared_ptr<Impl>& self) {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(self->mutex);
        self->changed.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
        if (self->queue.empty()) break;
        job = std::move(self->queue.front());
        self->queue.pop_front();
      }
      if (!g_cancellable_is_cancelled(job->cancellable)) job->work(job->cancellable);
      std::lock_guard lock(self->mutex);
      job->done = true;
      self->changed.notify_all();
    }
    if (self->service) g_object_unref(self->service);
    if (self->bus) g_object_unref(self->bus);
  }

  // The store's thread: reaches the service and its default keyring; why not, when it cannot.
  std::optional<std::string> open(GCancellable* cancellable) {
    GError* raw = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &raw);
    Error error(raw);
    if (!bus) return "the session bus did not answer: " + std::string(error->message);
    // GLib ends a program whose session bus goes away; a keyring that goes is not worth that.
    // The reference held here keeps this the bus that libsecret shares.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                       cancellable, &raw);
    error.reset(raw);
    if (!service) return "no Secret Service on the session bus: " + std::string(error->message);
    // Without a default keyring, storing would ask the person to create one.
    SecretCollection* keyring = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw);
    error.reset(raw);
    if (!keyring) {
      g_object_unref(service);
      service = nullptr;
      if (error) return "the Secret Service has no default keyring: " + std::string(error->message);
      return "the Secret Service has no default keyring";
    }
    g_object_unref(keyring);
    return std::nullopt;
  }

  // Waits for the connecting thread's answer. It answers by the deadline; the margin only
  // guards against a thread that never got to run.
  bool wait_connected() {
    std::unique_lock lock(mutex);
    changed.wait_until(lock, connect_deadline + std::chrono::seconds(1),
                       [&] { return state != State::Connecting; });
    return state == State::Connected;
  }

  // Logged before anyone may go on, so the line comes before what the store is then used for.
  void decide(std::optional<std::string> why_not) {
    if (why_not) {
      TQ_INFO(kTarget, "keychain: no Secret Service answered; a sign-in is kept for this run only",
              {{"reason", *why_not}});
    } else {
      TQ_INFO(kTarget, "keychain: the desktop's Secret Service keeps the sign-in");
    }
    std::lock_guard lock(mutex);
    state = why_not ? State::Unavailable : State::Connected;
    changed.notify_all();
  }

  // One keychain call on the store's thread, within the call limit; `what` names it in the log.
  // `call` runs on the store's thread with the service and its cancellable, and its status
  // becomes the answer; a GError it leaves in `error` is logged and mapped.
  using Call = std::function<keychain::Status(SecretService*, GCancellable*, GError**)>;
  keychain::Status call(const char* what, Call body) {
    if (!wait_connected()) return kServiceFailed;
    auto status = std::make_shared<keychain::Status>(kServiceFailed);
    const bool finished = run(
        [this, status, what, body = std::move(body)](GCancellable* cancellable) {
          GError* raw = nullptr;
          *status = body(service, cancellable, &raw);
          Error error(raw);
          if (!error) return;
          TQ_WARN(kTarget, "Secret Service call failed",
                  {{"call", what}, {"error", std::string(error->message)}});
          *status = g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
                            // Ours is cancelled only once the caller stopped waiting, so this
                            // is the person dismissing the keyring's unlock prompt.
                            g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)
                        ? keychain::kInteractionNotAllowed
                        : kServiceFailed;
        },
        Clock::now() + limits.call);
    if (finished) return *status;
    TQ_WARN(kTarget, "Secret Service call timed out",
            {{"call", what}, {"limit_ms", millis(limits.call)}});
    return kNoAnswer;
  }

  // Whether an item of `service` and `account` exists, as a status: kSuccess or kItemNotFound.
  static keychain::Status find(SecretService* secrets, const Attributes& attrs,
                               GCancellable* cancellable, GError** error) {
    GList* items = secret_service_search_sync(secrets, &kSchema, attrs.get(), SECRET_SEARCH_NONE,
                                              cancellable, error);
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (*error) return kServiceFailed;
    return found ? keychain::kSuccess : keychain::kItemNotFound;
  }

  static keychain::Status store(SecretService* secrets, const Attributes& attrs,
                                const std::string& label, const std::string& secret,
                                GCancellable* cancellable, GError** error) {
    Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const bool stored =
        secret_service_store_sync(secrets, &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), cancellable, error);
    return stored ? keychain::kSuccess : kServiceFailed;
  }

  // Adds the item when `must_exist` is false and it is absent, replaces its secret when it is
  // true and the item exists.
  keychain::Status write(const char* what, std::string_view service_name, std::string_view account,
                         std::string_view secret, bool must_exist) {
    return call(what, [service_name = std::string(service_name), account = std::string(account),
                       secret = std::string(secret), must_exist](
                          SecretService* secrets, GCancellable* cancellable, GError** error) {
      Attributes attrs = attributes(service_name, account);
      keychain::Status existing = find(secrets, attrs, cancellable, error);
      if (*error) return existing;
      if (!must_exist && existing == keychain::kSuccess) return keychain::kDuplicateItem;
      if (must_exist && existing == keychain::kItemNotFound) return keychain::kItemNotFound;
      return store(secrets, attrs, service_name + " " + account, secret, cancellable, error);
    });
  }
};

SecretServiceKeychain::SecretServiceKeychain(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SecretServiceKeychain::~SecretServiceKeychain() {
  std::lock_guard lock(impl_->mutex);
  impl_->stopping = true;
  for (auto& job : impl_->queue) g_cancellable_cancel(job->cancellable);
  impl_->changed.notify_all();
}

std::unique_ptr<SecretServiceKeychain> SecretServiceKeychain::connect(SecretServiceLimits limits) {
  auto impl = std::make_shared<Impl>();
  impl->limits = limits;
  impl->connect_deadline = Clock::now() + limits.connect;
  std::unique_ptr<SecretServiceKeychain> store(new SecretServiceKeychain(impl));
  if (auto why_not = no_session_bus()) {
    impl->decide(std::move(why_not));
    return store;
  }
  try {
    // Each thread holds the store's state, so that either may outlive the other and the store:
    // a call the bus never answers keeps only its own thread waiting.
    std::thread([impl] { Impl::work_loop(impl); }).detach();
    std::thread([impl] {
      auto why_not = std::make_shared<std::optional<std::string>>();
      const bool finished = impl->run(
          [impl, why_not](GCancellable* cancellable) { *why_not = impl->open(cancellable); },
          impl->connect_deadline);
      // Past the limit the store's thread may still be writing its answer: it is not read then.
      if (!finished) {
        impl->decide("the session bus or its Secret Service did not answer within " +
                     std::to_string(millis(impl->limits.connect)) + " ms");
        return;
      }
      impl->decide(*why_not);
    }).detach();
  } catch (const std::system_error& e) {
    impl->decide(std::string("no thread for the Secret Service: ") + e.what());
  }
  return store;
}

bool SecretServiceKeychain::connected() const { return impl_->wait_connected(); }

base::Result<std::string, keychain::Status> SecretServiceKeychain::copy(std::string_view service,
                                                                        std::string_view account) {
  auto secret = std::make_shared<std::string>();
  keychain::Status status =
      impl_->call("copy", [service = std::string(service), account = std::string(account), secret](
                              SecretService* secrets, GCancellable* cancellable, GError** error) {
        Value value(secret_service_lookup_sync(
            secrets, &kSchema, attributes(service, account).get(), cancellable, error));
        if (!value) return *error ? kServiceFailed : keychain::kItemNotFound;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        secret->assign(bytes, length);
        return keychain::kSuccess;
      });
  if (status != keychain::kSuccess) return base::err(status);
  return std::move(*secret);
}

keychain::Status SecretServiceKeychain::add(std::string_view service, std::string_view account,
                                            std::string_view secret) {
  return impl_->write("add", service, account, secret, false);
}

keychain::Status SecretServiceKeychain::update(std::string_view service, std::string_view account,
                                               std::string_view secret) {
  return impl_->write("update", service, account, secret, true);
}

keychain::Status SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  return impl_->call(
      "delete", [service = std::string(service), account = std::string(account)](
                    SecretService* secrets, GCancellable* cancellable, GError** error) {
        const bool removed = secret_service_clear_sync(
            secrets, &kSchema, attributes(service, account).get(), cancellable, error);
        if (*error) return kServiceFailed;
        return removed ? keychain::kSuccess : keychain::kItemNotFound;
      });
}

std::optional<std::string> SecretServiceKeychain::message(keychain::Status status) const {
  switch (status) {
    case keychain::kSuccess:
      return "No error.";
    case keychain::kItemNotFound:
      return "The specified item could not be found in the keyring.";
    case keychain::kDuplicateItem:
      return "The specified item already exists in the keyring.";
    case keychain::kInteractionNotAllowed:
      return "The keyring is locked.";
    case kServiceFailed:
      return "The Secret Service could not carry out the request.";
    case kNoAnswer:
      return "The Secret Service did not answer in time.";
    default:
      return std::nullopt;
  }
}

}  // namespace tq::os::linux_desktop
