#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "convert.h"
#include "file_error.h"
#include "folders.h"
#include "json.h"
#include "memory_pool.h"
#include "messages.h"
#include "paths.h"
#include "platform.h"
#include "standard_streams.h"

namespace rbm2bmp {
namespace {

// What converting one file holds open: its source, its output and the output's folder, and a
// folder on the way to a path longer than the system takes in one piece or, while the output is
// put in place, the file it replaces.
constexpr std::size_t kDescriptorsPerFile = 4;
// What the run opens beside its files, while they are open: the socket pair that starts the
// process watching replacements' temporary names (and, in a sanitized build, the pipe through
// which the sanitizer checks memory).
constexpr std::size_t kDescriptorsBesideFiles = 2;

std::string OutputNameOf(const std::string& source, OutputFormat format) {
  return format == OutputFormat::kPng ? PngFileNameOf(source) : BmpFileNameOf(source);
}

ConversionJob JobFor(const std::string& source, const Options& options) {
  ConversionJob job;
  job.source = source;
  job.no_clobber = options.no_clobber;
  job.format = options.format;
  job.png_level = options.png_level;
  job.preserve_timestamps = options.preserve_timestamps;
  job.dry_run = options.dry_run;
  job.max_pixels = options.max_pixels;
  return job;
}

// Why -r cannot tell whether an entry is a file to convert.
std::string UnexaminedReason(const FolderEntry& entry) {
  if (entry.kind == FolderEntry::Kind::kBrokenLink && entry.error == ENOENT) {
    return Message("is a symbolic link to a missing file");
  }
  return Message("cannot examine: %1", {SystemReason(entry.error)});
}

// The files named *.rbm in `folder` and in the folders below it, in byte order of their names,
// their outputs in `output_folder` (or beside them) and the folders below it.
void AddFolder(const std::string& folder, const std::optional<std::string>& output_folder,
               const Options& options, std::vector<ConversionJob>& jobs) {
  std::vector<FolderEntry> entries;
  try {
    entries = ListFolder(folder);
  } catch (const FileError& error) {
    ConversionJob& job = jobs.emplace_back(JobFor(folder, options));
    job.failure = error.what();
    return;
  }
  for (const FolderEntry& entry : entries) {
    const std::string path = JoinPath(folder, entry.name);
    if (entry.kind == FolderEntry::Kind::kFolder) {
      AddFolder(path,
                output_folder ? std::optional(JoinPath(*output_folder, entry.name)) : std::nullopt,
                options, jobs);
    } else if (entry.kind == FolderEntry::Kind::kFile && HasRbmExtension(entry.name)) {
      ConversionJob& job = jobs.emplace_back(JobFor(path, options));
      job.output =
          JoinPath(output_folder.value_or(folder), OutputNameOf(entry.name, options.format));
      job.make_folders = output_folder.has_value();
    } else if (entry.kind == FolderEntry::Kind::kUnexamined ||
               (entry.kind == FolderEntry::Kind::kBrokenLink && HasRbmExtension(entry.name))) {
      jobs.emplace_back(JobFor(path, options)).failure = UnexaminedReason(entry);
    }
  }
}

// The jobs for FILE... in command-line order; with -r, a folder among them stands for its files.
std::vector<ConversionJob> PlanJobs(const Options& options) {
  std::vector<ConversionJob> jobs;
  for (const std::string& file : options.files) {
    const bool is_folder = file != kStandardInput && KindOfPath(file) == PathKind::kFolder;
    if (options.recursive && is_folder) {
      AddFolder(file, options.output_dir, options, jobs);
      continue;
    }
    ConversionJob& job = jobs.emplace_back(JobFor(file, options));
    job.from_standard_input = file == kStandardInput;
    if (!options.to_stdout) {
      const std::string name =
          OutputNameOf(job.from_standard_input ? kStandardInputOutputStem : file, options.format);
      job.output =
          options.output_dir ? JoinPath(*options.output_dir, name) : SiblingPath(file, name);
    }
    if (is_folder) job.failure = Message("is a folder; -r converts the .rbm files in it");
  }
  return jobs;
}

// Files whose outputs may be the same file are converted one after the other, in command-line
// order, so that the later one wins and -n sees what the earlier one wrote, as in a run of one
// file at a time. Two outputs can only be the same file when their folders are the same folder,
// however they are spelt, and their names are the same (letter case aside, for the file systems
// that ignore it). A folder that is not there yet (-o mirroring a tree) goes by its spelling,
// which the walk makes the same for every file in it.
std::vector<std::vector<std::size_t>> GroupBySharedOutput(const std::vector<ConversionJob>& jobs) {
  std::map<std::string, std::string> folder_keys;  // by the folder's spelling
  std::map<std::string, std::size_t> group_of_output;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    std::string key;
    if (jobs[i].output) {
      const std::string folder = SiblingPath(*jobs[i].output, "");
      auto [known, added] = folder_keys.try_emplace(folder);
      if (added) known->second = FolderKey(folder);
      key = known->second + '\0' + FileNameOf(*jobs[i].output);
    }
    std::transform(key.begin(), key.end(), key.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    const auto [it, added] = group_of_output.try_emplace(key, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

// Converts the files of one group, in order, and mentions it when a file's output is one that an
// earlier file of the group wrote (the last such one), however the two paths are spelt.
class GroupConverter {
 public:
  FileReport Convert(const ConversionJob& job, ConversionBuffers& buffers) {
    const auto last = std::find_if(written_.rbegin(), written_.rend(), [&](const Written& earlier) {
      return AreSameFile(earlier.output, *job.output);
    });
    const std::optional<std::string> earlier_source =
        last == written_.rend() ? std::nullopt : std::optional(last->source);
    FileReport report = ConvertFile(job, buffers);
    if (earlier_source) {
      report.notes.insert(
          report.notes.begin(),
          ReportLine(job.source, Message("warning: %1 is also the output of %2",
                                         {QuotedPath(*job.output), QuotedPath(*earlier_source)})));
    }
    if (report.outcome == Outcome::kConverted && job.output) {
      written_.push_back({job.source, *job.output});
    }
    return report;
  }

 private:
  struct Written {
    std::string source;
    std::string output;
  };
  std::vector<Written> written_;
};

// "rbm2bmp: 3 of 10 files done", redrawn in place on a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}

  void Show(std::size_t done, std::size_t total) {
    if (!shown_) return;
    Erase();
    const std::string line =
        "rbm2bmp: " + Message("%1 of %2 files done", {std::to_string(done), std::to_string(total)});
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

// Prints the reports in command-line order as they come in, each once the ones before it are
// in, with the progress line below them.
class ReportPrinter {
 public:
  ReportPrinter(const Options& options, std::vector<std::optional<FileReport>>& reports)
      : quiet_(options.quiet),
        json_(options.json),
        reports_(reports),
        progress_(!options.quiet && reports.size() > 1 && StandardErrorIsTerminal()) {}

  // Called when `finished` files are done.
  void PrintReady(std::size_t finished) {
    for (; next_report_ < reports_.size() && reports_[next_report_]; ++next_report_) {
      const FileReport& report = *reports_[next_report_];
      progress_.Erase();
      if (!quiet_) {
        for (const std::string& note : report.notes) std::fprintf(stderr, "%s\n", note.c_str());
      }
      if (report.error) std::fprintf(stderr, "%s\n", report.error->c_str());
      if (json_) {
        std::printf("%s\n", JsonLine(report).c_str());
      } else if (report.plan) {
        std::printf("%s\n", report.plan->c_str());
      }
      if ((json_ || report.plan) && std::fflush(stdout) != 0 && stdout_error_ == 0) {
        stdout_error_ = errno;
      }
      any_failed_ = any_failed_ || report.outcome == Outcome::kFailed;
      reports_[next_report_].reset();
    }
    progress_.Show(finished, reports_.size());
  }

  bool AllPrinted() const { return next_report_ == reports_.size(); }

  // 1 also when a report could not be written: a script reading it must not take it as whole.
  int ExitStatus() {
    progress_.Erase();
    if (stdout_error_ != 0) {
      std::fprintf(
          stderr, "rbm2bmp: %s\n",
          Message("cannot write standard output: %1", {SystemReason(stdout_error_)}).c_str());
    }
    const bool stderr_failed = std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
    return any_failed_ || stdout_error_ != 0 || stderr_failed ? 1 : 0;
  }

 private:
  bool quiet_;
  bool json_;
  std::vector<std::optional<FileReport>>& reports_;
  ProgressLine progress_;
  std::size_t next_report_ = 0;
  bool any_failed_ = false;
  int stdout_error_ = 0;  // the errno value of the first report that could not be written
};

}  // namespace

int RunBatch(const Options& options) {
  std::vector<ConversionJob> jobs = PlanJobs(options);
  const std::vector<std::vector<std::size_t>> groups = GroupBySharedOutput(jobs);
  std::vector<std::optional<FileReport>> reports(jobs.size());
  ReportPrinter printer(options, reports);

  // As many at once as descriptors allow, rather than failures for want of them.
  const std::size_t descriptors = platform::DescriptorsLeft();
  const std::size_t for_files = descriptors - std::min(descriptors, kDescriptorsBesideFiles);
  const std::size_t workers = std::min({std::size_t{std::max(options.jobs, 1u)}, groups.size(),
                                        std::max<std::size_t>(1, for_files / kDescriptorsPerFile)});
  // PNG files, whose pictures are held in memory whole, are converted at once only as far as the
  // memory the system has available holds them.
  const std::optional<std::uint64_t> available = platform::AvailableMemory();
  std::optional<MemoryPool> memory;
  if (options.format == OutputFormat::kPng && available) memory.emplace(*available);
  // A PNG file is compressed on the processors that -j leaves over.
  for (ConversionJob& job : jobs) {
    job.png_threads = static_cast<unsigned>(
        std::max<std::size_t>(1, options.jobs / std::max<std::size_t>(workers, 1)));
    job.memory = memory ? &*memory : nullptr;
  }
  if (workers <= 1) {  // no thread to start
    std::size_t finished = 0;
    ConversionBuffers buffers;
    for (const std::vector<std::size_t>& group : groups) {
      GroupConverter converter;
      for (const std::size_t job : group) {
        reports[job] = converter.Convert(jobs[job], buffers);
        printer.PrintReady(++finished);
      }
    }
    return printer.ExitStatus();
  }

  std::mutex mutex;
  std::condition_variable finished_one;
  std::size_t finished = 0;
  std::size_t next_group = 0;
  auto work = [&] {
    ConversionBuffers buffers;
    std::unique_lock lock(mutex);
    while (next_group < groups.size()) {
      const std::vector<std::size_t>& group = groups[next_group++];
      GroupConverter converter;
      for (const std::size_t job : group) {
        lock.unlock();
        FileReport report = converter.Convert(jobs[job], buffers);
        lock.lock();
        reports[job] = std::move(report);
        ++finished;
        finished_one.notify_one();
      }
    }
  };
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);

  std::size_t finished_shown = 0;
  std::unique_lock lock(mutex);
  while (!printer.AllPrinted()) {
    finished_one.wait(lock, [&] { return finished > finished_shown; });
    finished_shown = finished;
    printer.PrintReady(finished_shown);
  }
  lock.unlock();
  return printer.ExitStatus();
}

}  // namespace rbm2bmp
