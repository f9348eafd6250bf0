#include "batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "convert.h"
#include "file_io.h"
#include "paths.h"

namespace rbm2bmp {
namespace {

ConversionJob JobFor(const std::string& source, const Options& options) {
  ConversionJob job{source, std::nullopt, options.no_clobber};
  if (!options.to_stdout) {
    const std::string name = BmpFileNameOf(source);
    job.output =
        options.output_dir ? JoinPath(*options.output_dir, name) : SiblingPath(source, name);
  }
  return job;
}

// Files whose outputs may be the same file are converted one after the other, in command-line
// order, so that the later one wins and -n sees what the earlier one wrote, as in a run of one
// file at a time. Two outputs can only be the same file when their names are (letter case aside,
// for the file systems that ignore it), however their folders are spelt.
std::vector<std::vector<std::size_t>> GroupBySharedOutputName(
    const std::vector<ConversionJob>& jobs) {
  std::map<std::string, std::size_t> group_of_name;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    std::string key = jobs[i].output ? FileNameOf(*jobs[i].output) : std::string();
    std::transform(key.begin(), key.end(), key.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    const auto [it, added] = group_of_name.try_emplace(key, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

// "rbm2bmp: 3 of 10 files done", redrawn in place on a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}

  void Show(std::size_t done, std::size_t total) {
    if (!shown_) return;
    Erase();
    const std::string line =
        "rbm2bmp: " + std::to_string(done) + " of " + std::to_string(total) + " files done";
    std::fputs(line.c_str(), stderr);
    width_ = line.size();
    std::fflush(stderr);
  }

  void Erase() {
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    width_ = 0;
  }

 private:
  bool shown_;
  std::size_t width_ = 0;
};

}  // namespace

int RunBatch(const Options& options) {
  std::vector<ConversionJob> jobs;
  for (const std::string& file : options.files) jobs.push_back(JobFor(file, options));
  const std::vector<std::vector<std::size_t>> groups = GroupBySharedOutputName(jobs);

  std::mutex mutex;
  std::condition_variable finished_one;
  std::vector<std::optional<FileReport>> reports(jobs.size());
  std::size_t finished = 0;
  std::size_t next_group = 0;

  auto work = [&] {
    std::unique_lock lock(mutex);
    while (next_group < groups.size()) {
      const std::vector<std::size_t>& group = groups[next_group++];
      for (const std::size_t job : group) {
        lock.unlock();
        FileReport report = ConvertFile(jobs[job]);
        lock.lock();
        reports[job] = std::move(report);
        ++finished;
        finished_one.notify_one();
      }
    }
  };
  const std::size_t workers = std::min<std::size_t>(std::max(options.jobs, 1u), groups.size());
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);

  ProgressLine progress(!options.quiet && jobs.size() > 1 && StandardErrorIsTerminal());
  bool any_failed = false;
  std::size_t finished_shown = 0;
  std::unique_lock lock(mutex);
  for (std::size_t next_report = 0; next_report < jobs.size();) {
    finished_one.wait(lock, [&] { return finished > finished_shown; });
    finished_shown = finished;
    for (; next_report < jobs.size() && reports[next_report]; ++next_report) {
      const FileReport& report = *reports[next_report];
      progress.Erase();
      if (!options.quiet) {
        for (const std::string& note : report.notes) std::fprintf(stderr, "%s\n", note.c_str());
      }
      if (report.error) std::fprintf(stderr, "%s\n", report.error->c_str());
      any_failed = any_failed || report.outcome == Outcome::kFailed;
      reports[next_report].reset();
    }
    progress.Show(finished_shown, jobs.size());
  }
  progress.Erase();
  return any_failed ? 1 : 0;
}

}  // namespace rbm2bmp
