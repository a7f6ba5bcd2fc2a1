%SYMBOLPROBE  Checks that the GPU's constant memory can be written and read.
%   SYMBOLPROBE writes the numbers 0 to 9 into a constant-memory array on the
%   GPU, copies them back through a kernel and prints a checkpoint after each
%   stage: "point 1", "point 2", "got here?", "point 3", then the numbers 0 to
%   9, one per line (14 lines in all). On a device or runtime that fails, the
%   checkpoints printed before the CUDA error text and the assertion report
%   show how far it got. It takes no inputs (any given are ignored) and
%   returns nothing.
%
%   In the CPU flavour the "GPU" is gridflow's own stand-in for the CUDA
%   runtime, and the probe checks that stand-in.
%
%   Example
%     lines = strsplit(strtrim(evalc('symbolprobe')), char(10));
%     numel(lines)   % 14 on a working device
%
%   See also PLAINFLOW.
