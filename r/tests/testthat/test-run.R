# The runner: console text and status, arguments written as the program reads them, the
# error that carries a refusal's message, and no file left behind.

test_that("the runner returns the console text and the status", {
  run <- occusim2(c(2, 100, 0.5, 0.4, 0.6))
  expect_identical(run$status, 0L)
  expect_identical(run$stdout, c("ARG[1]:2", "ARG[2]:100", "ARG[3]:0.5", "ARG[4]:0.4",
                                 "ARG[5]:0.6"))
  expect_identical(run$stderr, c("T=2 N=100.000000 psi=0.500000", "p  = 0.400000 0.600000",
                                 "eps= 0.000000", "gam= 0.000000", ""))
})

test_that("numbers are written in full, text is passed as it is", {
  # 100000 as 1e+05 would be read as 1 site; a list keeps numbers and words apart.
  run <- occusim2(list(2, 100000, 0.5, 0.4, 0.6, "QUIET"))
  expect_equal(sum(run$data$freq), 100000)
  run <- occusim2(c("2", "1e2", "0.5", "0.4", "0.6", "QUIET"))
  expect_equal(sum(run$data$freq), 100)
})

test_that("a refused command line is an R error carrying the program's message", {
  error <- tryCatch(occusim2(c(25, 100, 0.5, 0.5)), error = identity)
  expect_s3_class(error, "occusim2_error")
  expect_match(conditionMessage(error),
               "occusim2: a history of 25 positions exceeds the limit of 24", fixed = TRUE)
  expect_identical(error$status, 1L)
  expect_identical(error$stderr, "occusim2: a history of 25 positions exceeds the limit of 24")
  expect_error(occusim2(c(3, 100, 0.5)), "usage occusim2 T N psi", fixed = TRUE)
  expect_error(occusim2(c(2, 100, 0.5, 0.4, "TRUTH")),
               "the occupancy tree follows groups of sites", fixed = TRUE)
})

test_that("the run leaves no file in the working directory or the temporary directory", {
  here <- tempfile()
  dir.create(here)
  old <- setwd(here)
  on.exit(setwd(old))
  before <- list.files(tempdir())
  occusim2(c(2, 100, 0.5, 0.4, 0.6, "QUIET"))
  try(occusim2(c(25, 100, 0.5, 0.5)), silent = TRUE)
  expect_identical(list.files(here), character())
  expect_identical(list.files(tempdir()), before)
})

test_that("a missing program is named, with the ways to give it", {
  expect_error(occusim2(c(2, 100, 0.5, 0.4, 0.6), program = file.path(tempdir(), "none")))
  withr_path <- Sys.getenv("PATH")
  on.exit(Sys.setenv(PATH = withr_path))
  Sys.setenv(PATH = "")
  old <- options(occusim2.program = NULL)
  on.exit(options(old), add = TRUE)
  if (!nzchar(Sys.getenv("OCCUSIM2"))) {
    expect_error(occusim2(c(2, 100, 0.5, 0.4, 0.6)), "occusim2 is not on the PATH", fixed = TRUE)
  }
})

test_that("a refusal reaches the R user whole, however long", {
  # The usage text runs to more than 2000 characters; R cuts an error message at 1000 unless
  # told otherwise. Rscript shows the error as a user's session does.
  usage <- tryCatch(occusim2(c(3, 100, 0.5)), error = conditionMessage)
  expect_gt(nchar(usage), 2000)
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("library(occusim2)", "occusim2(c(3, 100, 0.5))"), script)
  shown <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
                                    stdout = TRUE, stderr = TRUE))
  shown <- paste(shown, collapse = "\n")
  expect_false(grepl("truncated", shown, fixed = TRUE))
  last <- tail(strsplit(usage, "\n", fixed = TRUE)[[1]], 1)
  expect_true(grepl(last, shown, fixed = TRUE))
})
