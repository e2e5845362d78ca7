# Runs without a seed: the seed comes from R's own generator, so set.seed() repeats a script's
# data and successive calls give different data; a seed on the command line draws nothing.

stochastic <- list(-4, 200, 0.5, 0.4, 0.4, 0.4, 0.4, "QUIET")

test_that("set.seed() repeats the data of runs without a seed, and a loop gives new data", {
  set.seed(17)
  first <- occusim2(stochastic)
  set.seed(17)
  again <- occusim2(stochastic)
  expect_identical(again$data, first$data)
  expect_identical(again$seed, first$seed)
  expect_true(is.numeric(first$seed) && length(first$seed) == 1)
  # The run is the one its seed gives on the command line.
  expect_identical(occusim2(c(stochastic, paste0("SEED=", first$seed)))$data, first$data)
  texts <- vapply(1:8, function(i) {
    paste(apply(occusim2(stochastic)$data$histories, 1, paste, collapse = ""), collapse = " ")
  }, "")
  expect_identical(length(unique(texts)), 8L)
  # Count runs take their seed the same way, whatever the sign of T.
  set.seed(5)
  counts <- occusim2(list(3, 20, 0.5, "LAMBDA=3", "QUIET"))
  set.seed(5)
  expect_identical(occusim2(list(3, 20, 0.5, "LAMBDA=3", "QUIET"))$data, counts$data)
})

test_that("a seed on the command line, or a deterministic run, takes nothing from R's generator", {
  for (args in list(c(stochastic, "SEED=3"), c(stochastic, "seed=3"),
                    list(4, 200, 0.5, 0.4, 0.4, 0.4, 0.4, "QUIET"))) {
    set.seed(99)
    expected <- runif(1)
    set.seed(99)
    run <- occusim2(args)
    expect_identical(runif(1), expected)
    expect_null(run$seed)
  }
  # A deterministic run's console text is the command line as given.
  run <- occusim2(c(2, 100, 0.5, 0.4, 0.6))
  expect_identical(run$stdout, c("ARG[1]:2", "ARG[2]:100", "ARG[3]:0.5", "ARG[4]:0.4",
                                 "ARG[5]:0.6"))
})
