# seasons() against command lines written out by hand, and the data they make.

test_that("seasons() writes the multi-season layout with changes only between seasons", {
  # 3 seasons of 3 visits: T = 9 occasions; p of the three visits in every season; eps and
  # gam after occasions 3 and 6, 0 after the others.
  by_hand <- c("-9", "100", "0.6",
               "0.3", "0.4", "0.5", "0.3", "0.4", "0.5", "0.3", "0.4", "0.5",
               "0", "0", "0.1", "0", "0", "0.2", "0", "0",
               "0", "0", "0.05", "0", "0", "0.15", "0", "0",
               "SEED=7")
  expect_identical(seasons(100, 0.6, c(0.3, 0.4, 0.5), eps = c(0.1, 0.2), gam = c(0.05, 0.15),
                           seed = 7), by_hand)
  expect_identical(seasons(100, 0.6, c(0.3, 0.4, 0.5), eps = c(0.1, 0.2), gam = c(0.05, 0.15),
                           stochastic = FALSE, options = "QUIET"),
                   c("9", by_hand[2:28], "QUIET"))
  # One row of p per season; one eps and gam for every change of season.
  p <- rbind(c(0.2, 0.3), c(0.4, 0.5))
  expect_identical(seasons(50, 0.5, p, eps = 0.25, gam = 0.125),
                   c("-4", "50", "0.5", "0.2", "0.3", "0.4", "0.5", "0", "0.25", "0",
                     "0", "0.125", "0"))
  expect_identical(seasons(50, 0.5, c(0.2, 0.3), eps = 0.1, gam = 0.2, seasons = 3)[10:19],
                   c("0", "0.1", "0", "0.1", "0", "0", "0.2", "0", "0.2", "0"))
})

test_that("the command line of seasons() gives the data of the one written by hand", {
  by_hand <- c("-9", "200", "0.6",
               "0.3", "0.4", "0.5", "0.3", "0.4", "0.5", "0.3", "0.4", "0.5",
               "0", "0", "0.1", "0", "0", "0.2", "0", "0",
               "0", "0", "0.05", "0", "0", "0.15", "0", "0",
               "SEED=7", "SIMTYPE", "TRUTH", "QUIET")
  made <- occusim2(seasons(200, 0.6, c(0.3, 0.4, 0.5), eps = c(0.1, 0.2), gam = c(0.05, 0.15),
                           seed = 7, options = c("SIMTYPE", "TRUTH", "QUIET")))
  expect_identical(made, occusim2(by_hand))
  # The true state stays the same through the visits of one season.
  z <- as.matrix(made$truth[-1])
  for (season in 0:2) {
    expect_identical(z[, 3 * season + 1], z[, 3 * season + 2])
    expect_identical(z[, 3 * season + 1], z[, 3 * season + 3])
  }
})

test_that("seasons() refuses values that give no layout", {
  expect_error(seasons(100, 1.5, 0.3, 0.1, 0.1), "psi must hold probabilities")
  expect_error(seasons(100, 0.5, 0.3, c(0.1, 0.2), c(0.1, 0.2, 0.3)),
               "one value per change of season")
  expect_error(seasons(100, 0.5, rbind(c(0.3, 0.3)), 0.1, 0.1, seasons = 2),
               "p has 1 rows")
  expect_error(seasons(100, 0.5, 0.3, numeric(), numeric()), "2 seasons or more")
})
