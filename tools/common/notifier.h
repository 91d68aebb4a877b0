// A wake-up that another thread can wait for with poll: an eventfd.
#pragma once

namespace zv::tools {

// Thread-safe. notify() may be called from any thread, as often as wanted;
// fd() becomes readable and stays so until clear(). The descriptor is
// close-on-exec and non-blocking.
class Notifier {
  public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void notify() const;
    void clear() const;

  private:
    int fd_ = -1;
};

}  // namespace zv::tools
