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

# Checks of an argument's kind: an error names the argument and what it takes.
check_that <- function(ok, name, takes) {
  if (!isTRUE(ok)) stop(name, " must ", takes, call. = FALSE)
}
is_number <- function(x) is.numeric(x) && length(x) == 1 && !is.na(x)
is_whole <- function(x) is_number(x) && is.finite(x) && x == round(x)
one_number <- function(x, name) {
  if (!is.null(x)) check_that(is_number(x), name, "be one number")
}

# A seed for a run whose command line gives none, drawn from R's own generator: set.seed()
# then repeats a script's data, and successive calls give different data.
draw_seed <- function() sample.int(1000000000L, 1L)

# Whether the program seeds its random stream for these words: a stochastic run (a negative
# T, or STOCH) or a count run (LAMBDA=); options are found anywhere in a word, as the program
# finds them.
uses_seed <- function(words) {
  has <- function(key) any(grepl(key, words, fixed = TRUE))
  first <- suppressWarnings(as.numeric(words[1]))
  stochastic <- (!is.na(first) && trunc(first) < 0) || has("STOCH")
  (stochastic || has("LAMBDA=")) && !has("SEED") && !has("seed")
}

# Signals 'condition' with R's limit on the length of a message raised to its most, so that a
# program's refusal (the usage text runs to 2300 characters) is shown whole.
signal_whole <- function(condition, signal = stop) {
  old <- options(warning.length = 8170L)
  on.exit(options(old))
  signal(condition)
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
  words <- as_arguments(args)
  seed <- NULL
  if (uses_seed(words)) {
    seed <- draw_seed()
    words <- c(words, paste0("SEED=", seed))
  }
  run <- run_in(dir, program, words)
  if (run$status != 0) signal_whole(tool_error("occusim2", run))
  data_file <- file.path(dir, "occusim.sdh")
  data_lines <- if (file.exists(data_file)) readLines(data_file, n = 1, warn = FALSE)
  # A count run (LAMBDA=) writes count rows, each ending in a tab, and no header line.
  counts <- any(grepl("LAMBDA=", args, fixed = TRUE)) &&
    (length(data_lines) == 0 || endsWith(data_lines, "\t"))
  truth_file <- file.path(dir, "occusim.truth")
  list(data = if (counts) read_counts(data_file) else read_sdh(data_file),
       list = read_inp(file.path(dir, "occusim.inp")),
       truth = if (file.exists(truth_file)) read_truth(truth_file),
       stdout = run$stdout, stderr = run$stderr, status = run$status, seed = seed)
}

replicates <- function(n, args, seed = NULL, dir = tempfile("occusim2-replicates-"),
                       jobs = NULL,
                       program = find_tool("occusim2", "occusim2.program", "OCCUSIM2"),
                       tool = find_tool("occusim2-replicates", "occusim2.replicates",
                                        "OCCUSIM2_REPLICATES")) {
  check_that(is.character(dir) && length(dir) == 1 && !is.na(dir) && nzchar(dir), "dir",
             "be the path of one directory")
  if (!is.null(seed)) check_that(is_whole(seed), "seed", "be one whole number")
  if (!is.null(jobs)) check_that(is_whole(jobs) && jobs >= 1, "jobs",
                                 "be one whole number of 1 or more")
  check_that(!missing(n) && is_whole(n) && n >= 1, "n", "be one whole number of 1 or more")
  check_that(!missing(args), "args", "be given: the occusim2 command line of each replicate")
  if (is.null(seed)) seed <- draw_seed()
  options <- c("-n", as_arguments(n), "-s", as_arguments(seed), "-o", dir,
               if (!is.null(jobs)) c("-j", as_arguments(jobs)), "--occusim2", program)
  index_file <- file.path(dir, "index.tsv")
  # The tool refuses a directory that holds replicates: its old index is not this run's.
  reused <- file.exists(index_file)
  run <- run_in(getwd(), tool, c(options, "--", as_arguments(args)))
  if (reused || !file.exists(index_file)) signal_whole(tool_error("occusim2-replicates", run))
  index <- read.delim(index_file, colClasses = c("character", "numeric", "character"))
  index$path <- file.path(dir, index$directory)
  if (run$status != 0) {
    signal_whole(simpleWarning(paste(run$stderr, collapse = "\n")), warning)
  }
  attr(index, "dir") <- dir
  attr(index, "stderr") <- run$stderr
  index
}

design <- function(args, target_se = NULL, null = NULL, alpha = NULL, budget = NULL,
                   first_visit_cost = NULL, visits = NULL, constant = NULL,
                   tool = find_tool("occusim2-design", "occusim2.design", "OCCUSIM2_DESIGN")) {
  if (!is.null(target_se)) {
    check_that(is_number(target_se) ||
                 (is.character(target_se) && length(target_se) == 1 && !is.na(target_se)),
               "target_se", "be one number (or one text \"NAME=VALUE\")")
  }
  one_number(null, "null")
  one_number(alpha, "alpha")
  one_number(budget, "budget")
  one_number(first_visit_cost, "first_visit_cost")
  if (!is.null(visits)) {
    check_that(is.numeric(visits) && length(visits) %in% 1:2 && !anyNA(visits) &&
                 all(is.finite(visits) & visits == round(visits)) && !is.unsorted(visits),
               "visits", "be one whole number of visits, or two: the fewest and the most")
    if (length(visits) == 1) visits <- c(visits, visits)
  }
  if (!is.null(constant)) {
    check_that(is.character(constant) && length(constant) >= 1 && !anyNA(constant), "constant",
               "be block names (for instance \"p\")")
  }
  check_that(!missing(args), "args", "be given: the occusim2 command line of the design")
  option <- function(flag, value) if (!is.null(value)) c(flag, as_arguments(value))
  options <- c(option("--target-se", target_se), option("--null", null),
               option("--alpha", alpha), option("--budget", budget),
               option("--first-visit-cost", first_visit_cost),
               if (!is.null(visits)) c("--visits", paste(as_arguments(visits), collapse = "-")),
               if (!is.null(constant)) c("--constant", paste(constant, collapse = ",")))
  run <- run_in(getwd(), tool, c(options, "--", as_arguments(args)))
  if (run$status != 0) signal_whole(tool_error("occusim2-design", run))
  parse_design(run$stdout, run$stderr)
}

# The design tool's standard output: the table of parameters, the lines sites_needed and
# power, and after a blank line either the budget table and best_visits or, for a target
# standard error over numbers of visits, the sites each needs and cheapest_visits.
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
    header <- rest[[1]]
    rows <- rest[lengths(rest) == 3][-1]
    column <- function(k) vapply(rows, `[`, "", k)
    if (identical(header, c("visits", "sites_needed", "cost"))) {
      # --target-se with --visits: the sites each number of visits needs, and the cheapest.
      attr(table, "target") <- data.frame(visits = as.integer(column(1)),
                                          sites_needed = as.numeric(column(2)),
                                          cost = as.numeric(column(3)))
      attr(table, "cheapest_visits") <- as.integer(named("cheapest_visits"))
    } else {
      attr(table, "budget") <- data.frame(visits = as.integer(column(1)),
                                          sites = as.numeric(column(2)),
                                          se_psi = as.numeric(column(3)))
      attr(table, "best_visits") <- as.integer(named("best_visits"))
    }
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
  # The arguments given are checked first, so that the one at fault is named even when others
  # are missing.
  if (!is.null(seasons)) {
    check_that(is_whole(seasons) && seasons >= 2, "seasons",
               "be one whole number of 2 or more")
  }
  if (!missing(p)) {
    check_that(is.numeric(p) && length(p) >= 1, "p",
               "hold the detection probability of each visit (a matrix: one row per season)")
  }
  if (!missing(sites)) {
    check_that(is_number(sites) && is.finite(sites) && sites >= 0, "sites",
               "be one number of 0 or more")
  }
  check_that(is.logical(stochastic) && length(stochastic) == 1 && !is.na(stochastic),
             "stochastic", "be TRUE or FALSE")
  if (!is.null(seed)) check_that(is_whole(seed), "seed", "be one whole number")
  check_that(is.character(options) && !anyNA(options), "options",
             "be words (a character vector)")
  for (name in c("sites", "psi", "p", "eps", "gam")) {
    if (eval(call("missing", as.name(name)))) stop(name, " must be given", call. = FALSE)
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
