// The one refusal of the study engine: a mistake in a study file, a table or the command line,
// with the file and line it is on. The tool prints it as "occusim2-study: FILE:LINE: message".
#pragma once

#include <stdexcept>
#include <string>

namespace occusim::study {

class StudyError : public std::runtime_error {
 public:
  // 'line' 0 leaves the line out (a file that cannot be opened, a command-line argument).
  StudyError(std::string file, int line, const std::string& message)
      : std::runtime_error(line > 0 ? file + ":" + std::to_string(line) + ": " + message
                                    : (file.empty() ? message : file + ": " + message)),
        file_(std::move(file)),
        line_(line) {}
  const std::string& file() const { return file_; }
  int line() const { return line_; }

 private:
  std::string file_;
  int line_;
};

}  // namespace occusim::study
