#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A mutex that is handed out in the order it was asked for (a ticket lock). The render
// threads share one of these around all GL work; a plain mutex lets the thread that
// just released it take it again at once, so one client rendering frame after frame
// could keep every other client (and every new client's set-up) waiting.
// Satisfies BasicLockable; not recursive. Any thread.
class FairLock
{
public:
  void lock()
  {
    std::unique_lock<std::mutex> guard(m_mutex);
    const uint64_t ticket = m_nextTicket++;
    m_turn.wait(guard, [&] { return m_serving == ticket; });
  }

  void unlock()
  {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      ++m_serving;
    }
    m_turn.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_turn;
  uint64_t m_nextTicket = 0;
  uint64_t m_serving = 0;
};
