# The readers on every model's files, each made by a real run of the program. The expected
# values come from the model (expected frequencies) or from the file's text read another way.

test_that("a deterministic single-season file gives the model's expected frequencies", {
  # 100 sites, psi 0.5, p 0.4 and 0.6: 11 = 100 * 0.5 * 0.4 * 0.6 = 12, 10 = 8, 01 = 18, 00 = 62.
  run <- occusim2(c(2, 100, 0.5, 0.4, 0.6, "QUIET"))
  expect_equal(run$data$occasions, 2)
  expect_equal(run$data$histories, matrix(c("0", "0", "1", "1", "0", "1", "0", "1"), 4))
  expect_equal(run$data$freq, c(62, 18, 8, 12))
  expect_null(run$data$covariates)
  expect_equal(run$list, data.frame(history = c("00", "01", "10", "11"),
                                    freq = c(62, 18, 8, 12)))
  expect_equal(history_table(run$data), run$list)
  expect_null(run$truth)
})

test_that("a stochastic file has one row per site, and its histories are the list file's", {
  run <- occusim2(c(-5, 300, 0.6, 0.3, 0.3, 0.3, 0.3, 0.3, "SEED=2024", "QUIET"))
  y <- detection_matrix(run$data)
  expect_identical(dim(y), c(300L, 5L))
  expect_true(all(y %in% 0:1))
  expect_null(run$data$freq)
  expect_equal(history_table(run$data), run$list)
  # Written in ascending history order: each row's history is at least the one before it.
  text <- apply(run$data$histories, 1, paste, collapse = "")
  expect_false(is.unsorted(text))
})

test_that("a site-by-site file gives one row per site and its covariates", {
  run <- occusim2(c(-4, 50, 0.6, 0.3, 0.3, 0.3, 0.3, "SIMTYPE", "NCOVS=2", 0.8, -1,
                    "SEED=1", "QUIET"))
  expect_identical(dim(detection_matrix(run$data)), c(50L, 4L))
  expect_identical(names(run$data$covariates), c("cov1", "cov2"))
  expect_identical(dim(run$data$covariates), c(50L, 2L))
  # Normal draws of twelve uniforms: within [-6, 6], mean near 0.
  expect_true(all(abs(as.matrix(run$data$covariates)) <= 6))
  # The list file: one line per site, its history and NOBS.
  expect_equal(run$list$history, apply(run$data$histories, 1, paste, collapse = ""))
  expect_equal(run$list$freq, rep(1, 50))
})

test_that("two-species, multi-method and P0MISS files are read as digits, positions and NA", {
  both <- occusim2(c(1, 100, 0.5, 0.4, 0.2, 0.6, 0.5, 0.8, 0.9, 0.3, "2SP", "QUIET"))
  expect_equal(detection_matrix(both$data)[, 1], 0:3)
  expect_equal(both$data$freq, c(59.8, 19.6, 6.2, 14.4))
  expect_equal(both$list$freq, both$data$freq)
  methods <- occusim2(c(1, 100, 0.5, 0.5, 0.5, 0.6, "METH=2", "QUIET"))
  expect_equal(methods$data$occasions, 2)
  expect_equal(history_table(methods$data)$freq, c(77.5, 7.5, 7.5, 7.5))
  missing <- occusim2(c(3, 100, 0.5, 0.4, 0, 0.6, "P0MISS", "QUIET"))
  y <- detection_matrix(missing$data)
  expect_true(all(is.na(y[, 2])))
  expect_false(anyNA(y[, c(1, 3)]))
  expect_equal(sum(missing$data$freq), 100)
})

test_that("a multistate file sums the rows of one observed history", {
  # Breeding model: 50 empty sites, 12 non-breeding and 4 breeding sites missed give 0.
  run <- occusim2(c(1, 100, 0.5, 0.4, 0.5, 0.6, 0.8, "MULTISTATE", "QUIET"))
  expect_equal(run$data$freq, c(50, 12, 18, 4, 8, 8))
  expect_equal(history_table(run$data), data.frame(history = c("0", "1", "2"),
                                                   freq = c(66, 26, 8)))
  expect_equal(run$list$history, c("0", "0", "1", "0", "1", "2"))
  # General model, 2 states over 2 occasions: the nine rows of true and observed states.
  general <- occusim2(c(2, 100, 0.6, 0.7, 0.2, 0, 0, 0.5, 0.6, "NSTATES=2", "QUIET"))
  expect_identical(dim(general$data$histories), c(9L, 2L))
  expect_equal(history_table(general$data),
               data.frame(history = c("00", "01", "10", "11"),
                          freq = c(49.6, 20.4, 26.4, 3.6)))
  expect_equal(sum(general$list$freq), 100)
})

test_that("a count file is a sites by occasions matrix, and read_sdh refuses it", {
  run <- occusim2(c(3, 4, 0.5, "LAMBDA=2", "SEED=1"))
  expect_equal(run$data, matrix(c(2L, 0L, 0L, 1L, 2L, 0L, 0L, 2L, 0L, 0L, 0L, 3L), 4,
                                dimnames = list(NULL, 1:3)))
  expect_equal(nrow(run$list), 0)
  file <- tempfile()
  writeLines(c("2\t2\t0\t", "1\t2\t3\t"), file)
  expect_error(read_sdh(file), "read_counts")
})

test_that("the true states are read with their column names", {
  run <- occusim2(c(-3, 5, 0.5, 0.4, 0.8, 0.6, 0.7, 0.8, "SSOCC", "SIMTYPE", "SEED=3", "QUIET",
                    "TRUTH"))
  expect_identical(names(run$truth), c("site", paste0("occupied", 1:3), paste0("available", 1:3)))
  expect_identical(run$truth$site, 1:5)
  expect_true(all(unlist(run$truth[-1]) %in% 0:1))
  # No detection where the species is absent or unavailable.
  y <- detection_matrix(run$data)
  expect_true(all(y <= as.matrix(run$truth[2:4]) * as.matrix(run$truth[5:7])))
  counts <- occusim2(c(3, 4, 0.5, "LAMBDA=2", "SEED=1", "TRUTH"))
  expect_identical(counts$truth, data.frame(site = 1:4, abundance = c(3L, 0L, 0L, 5L)))
})

# Every prefix of 'text' written to a file, each cut at one of 'cuts' (the number of bytes
# kept); 'read' must refuse every one with an error that names the file.
expect_every_cut_refused <- function(text, cuts, read) {
  file <- tempfile("cut-")
  on.exit(unlink(file))
  bytes <- charToRaw(text)
  for (keep in cuts) {
    writeBin(bytes[seq_len(keep)], file)
    message <- tryCatch({
      read(file)
      "read without an error"
    }, error = conditionMessage)
    expect_true(grepl(file, message, fixed = TRUE),
                label = paste0("a cut after ", keep, " bytes of ", length(bytes), ": ", message))
  }
}

sdh_text <- function(args) {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  system2(Sys.which("occusim2"), shQuote(as.character(args)), stdout = FALSE, stderr = FALSE)
  paste(readLines("occusim.sdh"), collapse = "\n")
}

test_that("read_sdh refuses a data file cut anywhere, naming it", {
  runs <- list(
    c(2, 10, 0.5, 0.4, 0.6, "QUIET"),                                      # frequencies
    c(-2, 6, 0.5, 0.4, 0.6, "SEED=1", "QUIET"),                            # one row per site
    c(-2, 4, 0.5, 0.4, 0.6, "SIMTYPE", "NCOVS=2", 0.5, -1, "SEED=2", "QUIET"),  # covariates
    c(1, 100, 0.5, 0.4, 0.5, 0.6, 0.8, "MULTISTATE", "QUIET")             # multistate rows
  )
  for (args in runs) {
    text <- paste0(sdh_text(args), "\n")
    file <- tempfile()
    writeLines(sub("\n$", "", text), file)
    expect_silent(read_sdh(file))
    expect_every_cut_refused(text, seq_len(nchar(text) - 1), read_sdh)
  }
})

test_that("read_counts refuses a count file cut inside a row, naming it", {
  text <- paste0(sdh_text(c(3, 5, 0.5, "LAMBDA=2", "SEED=1")), "\n")
  ends <- gregexpr("\n", text, fixed = TRUE)[[1]]
  expect_identical(length(ends), 5L)
  inside <- setdiff(seq_len(nchar(text) - 1), ends)
  expect_every_cut_refused(text, inside, read_counts)
  file <- tempfile()
  writeLines(c("1\t2\t", "3\tx\t"), file)
  expect_error(read_counts(file), file, fixed = TRUE)
})
