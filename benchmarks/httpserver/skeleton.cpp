// The floor of the HTTP server's thread structure, for the wrk comparison:
// an I/O thread on epoll reads each request and queues it, one listen thread
// takes it from the queue and hands it to the first idle worker of a
// first-in first-out list (up to 128, made on demand) after a pass through
// the worker's own lock, and the worker copies the head into a receive-sized
// buffer and sends a fixed 13-byte answer. Nothing else: no parse, no pipeline. Run as
// serve_http is: `serve_skeleton PORT`, pinned like it, and point wrk at it.
#include <arpa/inet.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

const char cAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Type: text/plain\r\n\r\nHello, World!";

// A one-waiter event: a short spin, then a futex sleep.
struct TSignal {
  std::atomic<uint32_t> V{0};  // 0 clear, 1 set, 2 a waiter sleeps
  void Wait() {
    for (int I = 0; I < 100; ++I) {
      uint32_t E = 1;
      if (V.compare_exchange_strong(E, 0)) return;
      __builtin_ia32_pause();
    }
    for (;;) {
      uint32_t E = 1;
      if (V.compare_exchange_strong(E, 0)) return;
      E = 0;
      if (V.compare_exchange_strong(E, 2) || E == 2)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&V), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
  }
  void Set() {
    if (V.exchange(1) == 2) syscall(SYS_futex, reinterpret_cast<uint32_t*>(&V), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
};

struct TRequest {
  int Fd;
  std::string Head;
};

struct TWorker;
std::mutex WorkerLock;
std::deque<TWorker*> Idle;
int WorkerCount = 0;

struct TWorker {
  TSignal Work;
  TRequest* Request = nullptr;
  std::mutex Lock;  // held while a request is handled
  std::thread Thread{[this] { Run(); }};
  void Run() {
    Work.Wait();
    for (;;) {
      Lock.lock();
      char* Buf = static_cast<char*>(malloc(2048 + 864));
      memcpy(Buf, Request->Head.data(), std::min<size_t>(Request->Head.size(), 2048 + 864));
      send(Request->Fd, cAnswer, sizeof cAnswer - 1, MSG_NOSIGNAL);
      free(Buf);
      delete Request;
      Request = nullptr;
      {
        std::lock_guard<std::mutex> Guard(WorkerLock);
        Idle.push_back(this);
      }
      Lock.unlock();
      Work.Wait();
    }
  }
};

void Dispatch(TRequest* R) {
  TWorker* W = nullptr;
  {
    std::lock_guard<std::mutex> Guard(WorkerLock);
    if (!Idle.empty()) {
      W = Idle.front();
      Idle.pop_front();
    } else if (WorkerCount < 128) {
      ++WorkerCount;
      W = new TWorker;
    }
  }
  if (!W) {  // all busy: dropped, as the real server answers 503
    close(R->Fd);
    delete R;
    return;
  }
  W->Lock.lock();  // let go by the worker once it is idle
  W->Lock.unlock();
  W->Request = R;
  W->Work.Set();
}

std::mutex QueueLock;
std::deque<TRequest*> Queue;
TSignal Queued;

void IoLoop(int AListener) {
  const int E = epoll_create1(0);
  epoll_event Ev{};
  Ev.events = EPOLLIN;
  Ev.data.fd = AListener;
  epoll_ctl(E, EPOLL_CTL_ADD, AListener, &Ev);
  epoll_event Events[64];
  char B[16384];
  for (;;) {
    const int N = epoll_wait(E, Events, 64, -1);
    for (int I = 0; I < N; ++I) {
      const int Fd = Events[I].data.fd;
      if (Fd == AListener) {
        for (int C; (C = accept4(AListener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          int One = 1;
          setsockopt(C, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
          Ev.events = EPOLLIN | EPOLLET;
          Ev.data.fd = C;
          epoll_ctl(E, EPOLL_CTL_ADD, C, &Ev);
        }
        continue;
      }
      const ssize_t R = recv(Fd, B, sizeof B, 0);
      if (R <= 0) {
        if (R == 0 || errno != EAGAIN) close(Fd);
        continue;
      }
      bool First;
      {
        std::lock_guard<std::mutex> Guard(QueueLock);
        Queue.push_back(new TRequest{Fd, std::string(B, size_t(R))});
        First = Queue.size() == 1;
      }
      if (First) Queued.Set();
    }
  }
}

void ListenLoop() {
  for (;;) {
    TRequest* R = nullptr;
    while (!R) {
      {
        std::lock_guard<std::mutex> Guard(QueueLock);
        if (!Queue.empty()) {
          R = Queue.front();
          Queue.pop_front();
        }
      }
      if (!R) Queued.Wait();
    }
    Dispatch(R);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: serve_skeleton PORT\n");
    return 2;
  }
  const int L = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int One = 1;
  setsockopt(L, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(uint16_t(atoi(argv[1])));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(L, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || listen(L, 1024) != 0) {
    perror("serve_skeleton");
    return 1;
  }
  std::thread Io(IoLoop, L);
  std::thread Listen(ListenLoop);
  Io.join();
}
