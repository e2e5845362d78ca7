# replicates(): the replicate tool's index, and each replicate's data as occusim2() with its
# seed gives them.

test_that("replicates() runs the tool and reads its index", {
  args <- list(-4, 60, 0.4, 0.5, 0.5, 0.5, 0.5, "QUIET")
  index <- replicates(4, args, seed = 100, jobs = 2)
  expect_identical(index$directory, sprintf("rep%06d", 0:3))
  expect_equal(index$seed, 100:103)
  expect_identical(index$status, rep("0", 4))
  for (i in c(1, 4)) {
    alone <- occusim2(c(args, paste0("SEED=", index$seed[i])))
    expect_identical(read_sdh(file.path(index$path[i], "occusim.sdh")), alone$data)
  }
  expect_error(replicates(2, args, dir = attr(index, "dir")), "already holds replicates")
})

test_that("failed replicates show in the index with a warning", {
  expect_warning(index <- replicates(2, c(-30, 10, 0.5, 0.5)), "2 of 2 replicates")
  expect_identical(index$status, c("1", "1"))
})
