library(testthat)
library(occusim2)

test_check("occusim2")
