# Readers of the files that occusim2 writes: the data file (occusim.sdh), the list file
# (occusim.inp) and the true-state file (occusim.truth).

# The lines of file 'path'. A file written whole ends with a newline; one that does not was cut
# short (a run or a copy stopped halfway) and is refused, naming it.
read_whole_lines <- function(path) {
  if (!is.character(path) || length(path) != 1 || is.na(path)) {
    stop("path must be the name of one file", call. = FALSE)
  }
  if (!file.exists(path)) stop(path, " does not exist", call. = FALSE)
  size <- file.size(path)
  if (size > 0) {
    con <- file(path, "rb")
    on.exit(close(con))
    seek(con, size - 1)
    if (!identical(readBin(con, "raw", 1L), charToRaw("\n"))) {
      torn(path, "its last line has no end")
    }
  }
  readLines(path, warn = FALSE)
}

torn <- function(path, where) {
  stop(path, " is cut short: ", where, call. = FALSE)
}

read_sdh <- function(path = "occusim.sdh") {
  lines <- read_whole_lines(path)
  if (length(lines) == 0 || endsWith(lines[1], "\t")) {
    stop(path, " has no header line: a count run (LAMBDA=) writes only count rows; ",
         "read it with read_counts()", call. = FALSE)
  }
  header <- suppressWarnings(as.numeric(strsplit(lines[1], "\t", fixed = TRUE)[[1]]))
  if (length(header) != 2 || anyNA(header)) {
    stop(path, ": the first line is not a header line 'rows<tab>occasions'", call. = FALSE)
  }
  n_rows <- header[1]
  occasions <- header[2]
  if (length(lines) < 1 + n_rows) {
    stop(path, " holds fewer rows than its header line says (", n_rows, ")", call. = FALSE)
  }
  # A row's trailing tab gives no field, so a row has T fields, or T + 1 with a frequency.
  fields <- strsplit(lines[1 + seq_len(n_rows)], "\t", fixed = TRUE)
  width <- unique(lengths(fields))
  if (length(width) > 1) stop("the rows of ", path, " have different numbers of fields",
                              call. = FALSE)
  if (n_rows > 0 && !(width %in% c(occasions, occasions + 1))) {
    stop("the rows of ", path, " have ", width, " fields where ", occasions,
         " occasions need ", occasions, " or ", occasions + 1, call. = FALSE)
  }
  cells <- matrix(unlist(fields), nrow = n_rows,
                  ncol = if (n_rows > 0) width else occasions, byrow = TRUE)
  freq <- NULL
  if (ncol(cells) == occasions + 1) freq <- as.numeric(cells[, occasions + 1])
  # After the rows: the closing lines 0 and 0, or the covariate block of a site-by-site run
  # (the number k of covariates, for each a name line and one value per site, then 0).
  # Anything less is a file cut short.
  tail <- lines[-seq_len(1 + n_rows)]
  k <- if (length(tail) > 0) suppressWarnings(as.integer(tail[1])) else NA
  if (is.na(k) || k < 0 || tail[length(tail)] != "0" || (k == 0 && length(tail) != 2)) {
    torn(path, "its rows or closing lines end early")
  }
  covariates <- NULL
  if (k > 0) {
    sites <- (length(tail) - 2 - k) / k
    starts <- 2 + (seq_len(k) - 1) * (sites + 1)
    if (sites != round(sites) || !identical(tail[starts], paste0("cov", seq_len(k)))) {
      torn(path, "its covariate values end early")
    }
    covariates <- as.data.frame(lapply(starts, function(s) as.numeric(tail[s + seq_len(sites)])))
    names(covariates) <- tail[starts]
    if (anyNA(covariates)) stop(path, " has a covariate value that is not a number", call. = FALSE)
  }
  list(occasions = occasions,
       histories = cells[, seq_len(occasions), drop = FALSE],
       freq = freq,
       covariates = covariates)
}

read_counts <- function(path = "occusim.sdh") {
  lines <- read_whole_lines(path)
  rows <- strsplit(lines, "\t", fixed = TRUE)
  occasions <- unique(lengths(rows))
  if (length(occasions) > 1) stop("the rows of ", path, " have different numbers of counts",
                                  call. = FALSE)
  # Each count is followed by a tab.
  if (!all(grepl("^([0-9]+\t)*$", lines))) {
    stop(path, " has a row that is not counts, each followed by a tab", call. = FALSE)
  }
  counts <- matrix(as.integer(unlist(rows)), nrow = length(rows), byrow = TRUE)
  if (length(rows) > 0) colnames(counts) <- seq_len(ncol(counts))
  counts
}

read_inp <- function(path = "occusim.inp") {
  lines <- readLines(path, warn = FALSE)
  parts <- strsplit(sub(";$", "", lines), " ", fixed = TRUE)
  if (any(lengths(parts) != 2)) stop(path, " has a line that is not 'history frequency'",
                                     call. = FALSE)
  data.frame(history = vapply(parts, `[`, "", 1),
             freq = as.numeric(vapply(parts, `[`, "", 2)))
}

read_truth <- function(path = "occusim.truth") {
  read.delim(path, colClasses = "integer")
}

# A data file as read_sdh returns it, else an error naming the argument.
check_sdh <- function(sdh) {
  if (!is.list(sdh) || !is.matrix(sdh$histories) || !is.numeric(sdh$occasions)) {
    stop("sdh must be a data file as read_sdh() returns it (or the data of occusim2()'s result)",
         call. = FALSE)
  }
}

detection_matrix <- function(sdh) {
  check_sdh(sdh)
  y <- suppressWarnings(as.integer(sdh$histories))
  matrix(y, nrow = nrow(sdh$histories), dimnames = list(NULL, seq_len(sdh$occasions)))
}

history_table <- function(sdh) {
  check_sdh(sdh)
  if (nrow(sdh$histories) == 0) return(data.frame(history = character(), freq = numeric()))
  text <- do.call(paste0, as.data.frame(sdh$histories))
  weight <- if (is.null(sdh$freq)) rep(1, length(text)) else sdh$freq
  freq <- tapply(weight, text, sum)
  data.frame(history = names(freq), freq = as.numeric(freq))
}
