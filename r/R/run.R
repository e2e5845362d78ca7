# Runners of the installed programs: occusim2 itself, the replicate tool and the survey-design
# tool, each in a directory of its own, with the console text captured.

# The program 'name': the R option 'option', else the environment variable 'variable', else
# the program of that name on the PATH. An error names all three when none is set.
find_tool <- function(name, option, variable) {
  path <- getOption(option, "")
  if (!nzchar(path)) path <- Sys.getenv(variable)
  if (!nzchar(path)) path <- unname(Sys.which(name))
  if (!nzchar(path)) {
    stop(name, " is not on the PATH: install it (cmake --install) or name it with options(",
         option, " = \"/path/to/", name, "\") or the environment variable ", variable,
         call. = FALSE)
  }
  path
}

# Command-line words: text stays as it is; numbers are written in full (100000, not 1e+05,
# which the program would read as 1), with up to 15 significant digits.
as_arguments <- function(args) {
  one <- function(x) {
    if (is.character(x)) return(x)
    if (is.logical(x) || length(x) != 1) stop("an argument is not a number or a word",
                                                call. = FALSE)
    format(x, scientific = FALSE, digits = 15, trim = TRUE)
  }
  if (is.character(args)) return(args)
  vapply(as.list(args), one, "")
}

# Runs 'program' with 'args' in 'dir'; returns the exit status and the console lines.
run_in <- function(dir, program, args) {
  out <- tempfile("stdout-")
  err <- tempfile("stderr-")
  on.exit(unlink(c(out, err)), add = TRUE)
  here <- setwd(dir)
  on.exit(setwd(here), add = TRUE)
  status <- suppressWarnings(system2(program, shQuote(args), stdout = out, stderr = err))
  list(status = status, stdout = readLines(out, warn = FALSE),
       stderr = readLines(err, warn = FALSE))
}

# The error of a run that ended with a non-zero status: its standard error text, with the
# status and both streams in the condition.
tool_error <- function(name, run) {
  message <- paste(run$stderr, collapse = "\n")
  if (!nzchar(message)) message <- paste("ended with status", run$status)
  structure(class = c("occusim2_error", "error", "condition"),
            list(message = paste0(name, " failed (status ", run$status, "):\n", message),
                 call = NULL, status = run$status, stdout = run$stdout, stderr = run$stderr))
}

occusim2 <- function(args, program = find_tool("occusim2", "occusim2.program", "OCCUSIM2")) {
  dir <- tempfile("occusim2-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  run <- run_in(dir, program, as_arguments(args))
  if (run$status != 0) stop(tool_error("occusim2", run))
  data_file <- file.path(dir, "occusim.sdh")
  data_lines <- if (file.exists(data_file)) readLines(data_file, n = 1, warn = FALSE)
  # A count run (LAMBDA=) writes count rows, each ending in a tab, and no header line.
  counts <- any(grepl("LAMBDA=", args, fixed = TRUE)) &&
    (length(data_lines) == 0 || endsWith(data_lines, "\t"))
  truth_file <- file.path(dir, "occusim.truth")
  list(data = if (counts) read_counts(data_file) else read_sdh(data_file),
       list = read_inp(file.path(dir, "occusim.inp")),
       truth = if (file.exists(truth_file)) read_truth(truth_file),
       stdout = run$stdout, stderr = run$stderr, status = run$status)
}

replicates <- function(n, args, seed = 1, dir = tempfile("occusim2-replicates-"), jobs = NULL,
                       program = find_tool("occusim2", "occusim2.program", "OCCUSIM2"),
                       tool = find_tool("occusim2-replicates", "occusim2.replicates",
                                        "OCCUSIM2_REPLICATES")) {
  options <- c("-n", as_arguments(n), "-s", as_arguments(seed), "-o", dir,
               if (!is.null(jobs)) c("-j", as_arguments(jobs)), "--occusim2", program)
  index_file <- file.path(dir, "index.tsv")
  # The tool refuses a directory that holds replicates: its old index is not this run's.
  reused <- file.exists(index_file)
  run <- run_in(getwd(), tool, c(options, "--", as_arguments(args)))
  if (reused || !file.exists(index_file)) stop(tool_error("occusim2-replicates", run))
  index <- read.delim(index_file, colClasses = c("character", "numeric", "character"))
  index$path <- file.path(dir, index$directory)
  if (run$status != 0) {
    warning(paste(run$stderr, collapse = "\n"), call. = FALSE)
  }
  attr(index, "dir") <- dir
  attr(index, "stderr") <- run$stderr
  index
}

design <- function(args, target_se = NULL, null = NULL, alpha = NULL, budget = NULL,
                   first_visit_cost = NULL, visits = NULL, constant = NULL,
                   tool = find_tool("occusim2-design", "occusim2.design", "OCCUSIM2_DESIGN")) {
  option <- function(flag, value) if (!is.null(value)) c(flag, as_arguments(value))
  options <- c(option("--target-se", target_se), option("--null", null),
               option("--alpha", alpha), option("--budget", budget),
               option("--first-visit-cost", first_visit_cost),
               if (!is.null(visits)) c("--visits", paste(as_arguments(visits), collapse = "-")),
               if (!is.null(constant)) c("--constant", paste(constant, collapse = ",")))
  run <- run_in(getwd(), tool, c(options, "--", as_arguments(args)))
  if (run$status != 0) stop(tool_error("occusim2-design", run))
  parse_design(run$stdout, run$stderr)
}

# The design tool's standard output: the table of parameters, the lines sites_needed and
# power, and after a blank line the budget table and best_visits.
parse_design <- function(lines, summary = character()) {
  fields <- strsplit(lines, "\t", fixed = TRUE)
  if (length(lines) == 0 || !identical(fields[[1]], c("parameter", "value", "se", "cv"))) {
    stop("occusim2-design wrote no table of parameters", call. = FALSE)
  }
  blank <- which(lines == "")
  first <- fields[seq_len(if (length(blank) > 0) blank[1] - 1 else length(lines))][-1]
  rows <- first[lengths(first) == 4]
  table <- data.frame(parameter = vapply(rows, `[`, "", 1),
                      value = as.numeric(vapply(rows, `[`, "", 2)),
                      se = as.numeric(vapply(rows, `[`, "", 3)),
                      cv = as.numeric(vapply(rows, `[`, "", 4)))
  named <- function(key) {
    line <- Filter(function(f) length(f) == 2 && f[1] == key, fields)
    if (length(line) > 0) as.numeric(line[[1]][2])
  }
  attr(table, "sites_needed") <- named("sites_needed")
  attr(table, "power") <- named("power")
  if (length(blank) > 0) {
    rest <- fields[-seq_len(blank[1])]
    rows <- rest[lengths(rest) == 3][-1]
    attr(table, "budget") <- data.frame(visits = as.integer(vapply(rows, `[`, "", 1)),
                                        sites = as.numeric(vapply(rows, `[`, "", 2)),
                                        se_psi = as.numeric(vapply(rows, `[`, "", 3)))
    attr(table, "best_visits") <- as.integer(named("best_visits"))
  }
  attr(table, "summary") <- summary
  table
}

seasons <- function(sites, psi, p, eps, gam, seasons = NULL, stochastic = TRUE, seed = NULL,
                    options = character()) {
  check_probability <- function(x, name) {
    if (!is.numeric(x) || anyNA(x) || any(x < 0 | x > 1)) {
      stop(name, " must hold probabilities between 0 and 1", call. = FALSE)
    }
  }
  check_probability(psi, "psi")
  check_probability(p, "p")
  check_probability(eps, "eps")
  check_probability(gam, "gam")
  if (length(psi) != 1) stop("psi must be one value", call. = FALSE)
  if (is.null(seasons)) seasons <- if (is.matrix(p)) nrow(p) else length(eps) + 1
  if (seasons < 2) stop("seasons with visits need 2 seasons or more", call. = FALSE)
  visits <- if (is.matrix(p)) ncol(p) else length(p)
  if (is.matrix(p) && nrow(p) != seasons) {
    stop("p has ", nrow(p), " rows, one per season: ", seasons, " expected", call. = FALSE)
  }
  if (length(eps) == 1) eps <- rep(eps, seasons - 1)
  if (length(gam) == 1) gam <- rep(gam, seasons - 1)
  if (length(eps) != seasons - 1 || length(gam) != seasons - 1) {
    stop("eps and gam need one value per change of season: ", seasons - 1, call. = FALSE)
  }
  occasions <- seasons * visits
  # Detection by occasion, season after season; extinction and colonization after the last
  # visit of each season but the last, 0 within a season.
  detection <- if (is.matrix(p)) as.vector(t(p)) else rep(p, seasons)
  between <- seq_len(seasons - 1) * visits
  eps_occasion <- gam_occasion <- rep(0, occasions - 1)
  eps_occasion[between] <- eps
  gam_occasion[between] <- gam
  c(as_arguments(c(if (stochastic) -occasions else occasions, sites, psi)),
    as_arguments(c(detection, eps_occasion, gam_occasion)),
    if (!is.null(seed)) paste0("SEED=", as_arguments(seed)), options)
}
