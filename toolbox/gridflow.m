% GRIDFLOW  Optimal transport on square grids, on an NVIDIA GPU or on the CPU.
%
% Solvers (MEX modules; each runs a fixed number of primal-dual iterations):
%   plainflow     - scalar densities, l1 or l2 ground norm
%   fracflow      - partial transport: only a given mass moves
%   mixflow       - three species that may change species
%   symflow       - densities of real symmetric 3 x 3 matrices
%   hermflow      - densities of complex Hermitian 3 x 3 matrices
%   convergedflow - plainflow's distance to a certified tolerance, coarse to fine
%
% Whether a result has converged:
%   flow_residual       - residual and primal-dual gap of plainflow and fracflow
%   mixflow_residual    - residual of mixflow
%   matrixflow_residual - residual of symflow and hermflow
%   converged_distance  - a distance of any solver to a tolerance (plainflow's certified)
%
% Densities:
%   image_density - a density of unit mass from an image or any matrix
%
% Running them:
%   gridflow_flavour - which build is on the path: 'cpu' or 'gpu' (Octave package)
%   gridflow_threads - the threads of the CPU flavour
%   symbolprobe      - checks the device's constant memory
%
% Examples (on the path with the Octave package): plainflow_example, fracflow_example,
% mixflow_example, symflow_example, hermflow_example, image_example, and for many
% distances at once distance_matrix_example with distance_matrix and quiet_distance.
%
% gridflow is free software under the MIT licence (COPYING), by the gridflow developers.
