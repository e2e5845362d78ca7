# Arguments of the wrong kind: an error that names the argument and what it takes, before any
# program runs.

test_that("the readers' helpers name the data file they need", {
  for (bad in list("x", NA, list(a = 1), 3)) {
    expect_error(detection_matrix(bad), "sdh must be a data file as read_sdh() returns it",
                 fixed = TRUE)
    expect_error(history_table(bad), "sdh must be a data file as read_sdh() returns it",
                 fixed = TRUE)
  }
})

test_that("seasons() names the argument it cannot use", {
  cases <- list(
    list(quote(seasons(100, 0.5, numeric(), 0.1, 0.1)), "p must hold"),
    list(quote(seasons(100, 0.5, 0.3, 0.1, 0.1, seasons = NA)),
         "seasons must be one whole number of 2 or more"),
    list(quote(seasons(100, 0.5, 0.3, 0.1, 0.1, seasons = c(2, 3))),
         "seasons must be one whole number of 2 or more"),
    list(quote(seasons(100, 0.5, 0.3, 0.1, 0.1, seasons = 2.5)),
         "seasons must be one whole number of 2 or more"),
    list(quote(seasons(c(100, 200), 0.5, 0.3, 0.1, 0.1)), "sites must be one number"),
    list(quote(seasons(NA, 0.5, 0.3, 0.1, 0.1)), "sites must be one number"),
    list(quote(seasons(100, 0.5, 0.3, 0.1, 0.1, stochastic = NA)),
         "stochastic must be TRUE or FALSE"),
    list(quote(seasons(100, 0.5, 0.3, 0.1, 0.1, seed = "x")), "seed must be one whole number"),
    list(quote(seasons(100, 0.5, 0.3, 0.1, 0.1, options = 3)), "options must be words")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("design() names an option that takes one value, or a range of visits", {
  args <- c(4, 60, 0.4, 0.3, 0.3, 0.3, 0.3)
  tool <- file.path(tempdir(), "no-such-tool")  # never reached
  expect_error(design(args, target_se = c(0.05, 0.1), tool = tool),
               "target_se must be one number", fixed = TRUE)
  expect_error(design(args, budget = "many", tool = tool), "budget must be one number",
               fixed = TRUE)
  expect_error(design(args, null = NA, tool = tool), "null must be one number", fixed = TRUE)
  expect_error(design(args, alpha = c(0.05, 0.01), tool = tool), "alpha must be one number",
               fixed = TRUE)
  expect_error(design(args, first_visit_cost = list(2), tool = tool),
               "first_visit_cost must be one number", fixed = TRUE)
  for (visits in list(2:12, c(5, 3), 2.5, NA, "2-4")) {
    expect_error(design(args, budget = 400, visits = visits, tool = tool),
                 "visits must be one whole number of visits, or two: the fewest and the most",
                 fixed = TRUE)
  }
  expect_error(design(args, constant = 1, tool = tool), "constant must be block names",
               fixed = TRUE)
})

test_that("replicates() names the argument it cannot use", {
  args <- list(-4, 60, 0.4, 0.5, 0.5, 0.5, 0.5, "QUIET")
  tool <- file.path(tempdir(), "no-such-tool")  # never reached
  for (dir in list(NA, character(), c("a", "b"), "", 3)) {
    expect_error(replicates(2, args, dir = dir, tool = tool),
                 "dir must be the path of one directory", fixed = TRUE)
  }
  for (n in list(0, 2.5, NA, c(2, 3), "2")) {
    expect_error(replicates(n, args, tool = tool), "n must be one whole number of 1 or more",
                 fixed = TRUE)
  }
  expect_error(replicates(2, args, seed = c(1, 2), tool = tool), "seed must be one whole number",
               fixed = TRUE)
  expect_error(replicates(2, args, jobs = 0, tool = tool),
               "jobs must be one whole number of 1 or more", fixed = TRUE)
})

test_that("the calls on their own name the argument at fault, not one that is missing", {
  expect_error(seasons(p = numeric()), "p must hold", fixed = TRUE)
  expect_error(seasons(seasons = NA), "seasons must be one whole number of 2 or more",
               fixed = TRUE)
  expect_error(seasons(p = 0.3), "sites must be given", fixed = TRUE)
  expect_error(design(target_se = c(0.05, 0.1)), "target_se must be one number", fixed = TRUE)
  expect_error(design(visits = 2:12), "visits must be one whole number of visits",
               fixed = TRUE)
  expect_error(design(), "args must be given", fixed = TRUE)
  expect_error(replicates(dir = NA), "dir must be the path of one directory", fixed = TRUE)
  expect_error(replicates(args = list(-2, 10, 0.5, 0.5, 0.5)), "n must be one whole number",
               fixed = TRUE)
  expect_error(replicates(2), "args must be given", fixed = TRUE)
})
