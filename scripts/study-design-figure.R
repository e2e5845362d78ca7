# Figure of docs/study-design.md: the power to detect the forest effect of the example study
# against the number of sites, for 3, 4 and 6 visits per site, from the grid that
# occusim2-study design prints.
#   Rscript scripts/study-design-figure.R OCCUSIM2_STUDY STUDY.toml OUTPUT.png
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 3) stop("usage: study-design-figure.R OCCUSIM2_STUDY STUDY.toml OUTPUT.png")
tool <- args[1]
study <- args[2]
output <- args[3]

lines <- system2(tool, c("design", study, "--grid", "sites=20:400:20", "visits=3:6"),
                 stdout = TRUE, stderr = FALSE)
status <- attr(lines, "status")
if (!is.null(status) && status != 0) stop("occusim2-study design failed with status ", status)
grid <- read.csv(text = lines)
stopifnot(identical(names(grid), c("sites", "visits", "parameter", "se", "power")))
forest <- grid[grid$parameter == "occupancy:forest" & grid$visits %in% c(3, 4, 6), ]
stopifnot(nrow(forest) == 3 * 20, all(forest$power > 0 & forest$power < 1))

png(output, width = 800, height = 480, res = 96)
par(mar = c(4.5, 4.5, 3, 1))
plot(NA, xlim = range(forest$sites), ylim = c(0, 1), xlab = "sites",
     ylab = "power (two-sided Wald test at 5%)",
     main = "Forest effect of the example study (0.8 on the logit scale)")
abline(h = 0.8, lty = 3, col = "grey40")
colours <- c("3" = "#1b9e77", "4" = "#d95f02", "6" = "#7570b3")
for (k in names(colours)) {
  at <- forest[forest$visits == as.integer(k), ]
  lines(at$sites, at$power, type = "b", pch = 19, cex = 0.7, col = colours[[k]])
}
legend("bottomright", legend = paste(names(colours), "visits"), col = colours, pch = 19, lty = 1,
       bty = "n")
invisible(dev.off())
cat(sprintf("figure: %s (power of occupancy:forest at %d design points)\n", output, nrow(forest)))
