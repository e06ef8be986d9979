// Lines per second through the logger: the simple layout into a file
// appender, which writes each line to the system at once, beside spdlog's
// basic file sink flushed after every line (the same one write per line),
// spdlog buffered, and a bare write(2) per line, the bound for one write
// per event.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "uKvLogAppenders.h"
#include "uKvLogLayouts.h"

using namespace Korvane;

namespace {

// A temporary folder, removed when the program ends.
struct TFolder {
  TFolder() {
    char tmpl[] = "/tmp/kvbenchlog-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    Path = tmpl;
  }
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::filesystem::path Path;
};

const std::filesystem::path& Folder() {
  static const TFolder LFolder;
  return LFolder.Path;
}

constexpr char KMessage[] = "request served in 12 ms for client 10.0.0.7";

void BM_Logger_SimpleLayoutFile(benchmark::State& AState) {
  auto* LObject = New<TKvFileAppender>(nullptr, u"bench");
  TIntf<IKvLogAppender> LAppender = KvQueryIntf<IKvLogAppender>(static_cast<TComponent*>(LObject));
  LObject->SetFileName(Utf8ToString((Folder() / "ours.log").string()));
  LObject->SetLayout(TKvSimpleLayout::StaticClass());
  LObject->SetAppendExisting(false);
  Logger()->AddAppender(LAppender.get());
  TIntf<IKvLogger> LLogger = Logger()->GetLogger(u"bench.server");
  const String LMessage = AsciiToString(KMessage);
  for (auto _ : AState) LLogger->Info(LMessage);
  AState.SetItemsProcessed(AState.iterations());
  LLogger = nullptr;
  Logger()->RemoveAppender(LAppender.get());
}

void Spdlog(benchmark::State& AState, bool AFlushEach, const char* AFile) {
  auto LSink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((Folder() / AFile).string(), true);
  auto LLogger = std::make_shared<spdlog::logger>("bench.server", LSink);
  if (AFlushEach) LLogger->flush_on(spdlog::level::trace);
  for (auto _ : AState) LLogger->info(KMessage);
  AState.SetItemsProcessed(AState.iterations());
  LLogger->flush();
}

void BM_Spdlog_BasicFileSinkFlushEach(benchmark::State& AState) { Spdlog(AState, true, "spd-flush.log"); }
void BM_Spdlog_BasicFileSinkBuffered(benchmark::State& AState) { Spdlog(AState, false, "spd-buffered.log"); }

void BM_BareWritePerLine(benchmark::State& AState) {
  const std::string LLine = "2026-12-26 18:00:00:000 - Info root - " + std::string(KMessage) + "\r\n";
  int fd = open((Folder() / "bare.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  for (auto _ : AState)
    if (write(fd, LLine.data(), LLine.size()) < 0) AState.SkipWithError("write failed");
  close(fd);
  AState.SetItemsProcessed(AState.iterations());
}

}  // namespace

BENCHMARK(BM_Logger_SimpleLayoutFile);
BENCHMARK(BM_Spdlog_BasicFileSinkFlushEach);
BENCHMARK(BM_Spdlog_BasicFileSinkBuffered);
BENCHMARK(BM_BareWritePerLine);
