# Figure of docs/design.md: the standard error of psi against the number of visits when a
# budget of 400 visits is spread over sites and visits (psi 0.4, p 0.3, a site's first visit
# costing 2), from the table that occusim2-design prints.
#   Rscript scripts/design-budget-figure.R OCCUSIM2_DESIGN OUTPUT.png
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: design-budget-figure.R OCCUSIM2_DESIGN OUTPUT.png")
tool <- args[1]
output <- args[2]

lines <- system2(tool, c("--constant", "p", "--budget", "400", "--first-visit-cost", "2",
                         "--visits", "2-12", "--", "4", "60", "0.4", "0.3", "0.3", "0.3", "0.3"),
                 stdout = TRUE, stderr = FALSE)
status <- attr(lines, "status")
if (!is.null(status) && status != 0) stop("occusim2-design failed with status ", status)

# The budget table follows the blank line; best_visits closes it.
start <- which(lines == "")[1] + 1
best_line <- grep("^best_visits\t", lines)
budget <- read.table(text = lines[start:(best_line - 1)], header = TRUE, sep = "\t")
best <- as.integer(sub("^best_visits\t", "", lines[best_line]))
stopifnot(identical(names(budget), c("visits", "sites", "se_psi")), best %in% budget$visits)

png(output, width = 800, height = 480, res = 96)
par(mar = c(4.5, 4.5, 3, 4.5))
plot(budget$visits, budget$se_psi, type = "b", pch = 19, xaxt = "n",
     ylim = c(min(budget$se_psi), max(budget$se_psi) * 1.06),
     xlab = "visits per site (K)", ylab = "standard error of psi",
     main = "Budget of 400 visits, first visit costs 2 (psi 0.4, p 0.3)")
axis(1, at = budget$visits)
at_best <- budget$visits == best
points(budget$visits[at_best], budget$se_psi[at_best], pch = 19, col = "red", cex = 1.6)
text(budget$visits, budget$se_psi, labels = sprintf("%.0f sites", budget$sites), pos = 3,
     cex = 0.7)
invisible(dev.off())
cat(sprintf("best_visits %d, se(psi) %.4f with %.0f sites\n", best,
            budget$se_psi[at_best], budget$sites[at_best]))
