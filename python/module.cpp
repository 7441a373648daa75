// The compiled part of the Python package so2w: the entry points of the C
// interface, derivatives included, on NumPy float64 arrays, the
// configuration file reader and the results file writer.
// Arrays that are float64 and C-contiguous are used in place; others are
// converted once. The interpreter lock is released while the library
// computes or reads.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "so2w.h"
#include "so2w.hpp"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// "(2, 5)", "(3,)"; a length of -1 is shown as N.
std::string shape_text(const std::vector<py::ssize_t>& shape)
{
    // Builds the text in the form Python prints a tuple, so a mismatch reads like NumPy's own
    // shapes: {-1, 9, 3} gives "(N, 9, 3)", and {3} gives "(3,)".
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += shape[i] < 0 ? std::string("N") : std::to_string(shape[i]);
    }
    // A tuple of one element needs the trailing comma, or "(3)" would read as a plain number; an
    // empty shape, which a zero-dimensional array has, comes out as "()".
    text += shape.size() == 1 ? ",)" : ")";
    return text;
}

// The data of an array of exactly the given shape; a -1 in shape matches any
// length.
const double* data_of(const Array& array, std::initializer_list<py::ssize_t> shape, const char* name)
{
    // The number of dimensions is compared first, and the loop tests matches before it reads a
    // length. An array with too few dimensions therefore ends the loop before a missing dimension
    // is asked for.
    bool matches = array.ndim() == static_cast<py::ssize_t>(shape.size());
    for (std::size_t i = 0; matches && i < shape.size(); ++i) {
        // An initializer_list has no index operator, so the wanted length is read through its
        // begin pointer.
        const py::ssize_t wanted = shape.begin()[i];
        // A negative wanted length accepts 0 as well, so an empty batch of shape (0, 9, 3) passes
        // the check for (-1, 9, 3).
        matches = wanted < 0 || array.shape(static_cast<py::ssize_t>(i)) == wanted;
    }
    if (!matches) {
        std::string message = name;
        message += " must have shape ";
        message += shape_text(shape);
        message += ", not ";
        // The array gives its lengths as a pointer to ndim() values; they are copied into a vector
        // because shape_text takes one.
        message += shape_text(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()));
        throw py::value_error(message);
    }
    // The pointer is borrowed from the array, which may be a temporary converted copy of what
    // Python passed. It holds for as long as the caller keeps its Array alive, so callers take it
    // from their own argument and do not store it.
    return array.data();
}

// Raises the library's error of a failed call as the matching Python
// exception, with the library's message.
void check(int status)
{
    if (status == SO2W_OK) return;
    // The message is kept per thread and lives until the next failing call on that thread. It has
    // to be fetched on the thread that made the failed call, and it is copied here before anything
    // else can replace it.
    const std::string message = so2w_last_error();
    switch (status) {
    case SO2W_INPUT_OUTPUT_ERROR: throw so2w::InputOutputError(message);
    case SO2W_LIMIT_STOP: throw so2w::LimitStop(message);
    case SO2W_PARAMETER_ERROR: throw so2w::ParameterError(message);
    // py::value_error becomes Python's ValueError, the same type data_of raises, so a bad argument
    // looks alike to the Python caller whether this module or the library finds it.
    case SO2W_INVALID_ARGUMENT: throw py::value_error(message);
    // std::bad_alloc becomes MemoryError in Python. It carries no text of its own, so the
    // library's message is dropped in this one case.
    case SO2W_OUT_OF_MEMORY: throw std::bad_alloc();
    // SO2W_ERROR and any code without a case of its own end in the base class, so a failing status
    // cannot pass unnoticed.
    default: throw so2w::Error(message);
    }
}

// An energy entry point: one input array, one double out.
template <int (*function)(const double*, double*)>
double energy(const Array& input, std::initializer_list<py::ssize_t> shape, const char* name)
{
    // The shape is checked while the interpreter lock is still held. The C function receives a
    // bare pointer without a length, so this check is what keeps it from reading past the end of a
    // short array.
    const double* x = data_of(input, shape, name);
    double e = 0.0;
    int status;
    {
        // The inner block ends the release before check runs and before the result is turned into
        // a Python object. Inside it no Python object may be created or changed; the call works on
        // the raw pointer and a local double.
        const py::gil_scoped_release release;
        status = function(x, &e);
    }
    check(status);
    return e;
}

// An entry point that fills an output array from an input array.
template <int (*function)(const double*, double*)>
py::array_t<double> transform(const Array& input, std::initializer_list<py::ssize_t> shape, const char* name,
                              std::initializer_list<py::ssize_t> output_shape)
{
    const double* x = data_of(input, shape, name);
    // The output array is allocated before the lock is released, as creating a NumPy array needs
    // the interpreter. The library then writes straight into its memory, with no copy afterwards.
    // The product of output_shape must equal the number of values the C function fills, for
    // example 2 x 5 for the 10 values of so2w_so2_dipole_inputs.
    py::array_t<double> output{std::vector<py::ssize_t>(output_shape)};
    double* y = output.mutable_data();
    int status;
    {
        const py::gil_scoped_release release;
        status = function(x, y);
    }
    // A failed call may have written part of the output. The exception leaves the array behind
    // here, so Python does not see partial values.
    check(status);
    return output;
}

// A gradient entry point: the energy and the gradient with respect to the
// input, of the input's shape.
template <int (*function)(const double*, double*, double*)>
py::tuple energy_and_gradient(const Array& input, std::initializer_list<py::ssize_t> shape, const char* name)
{
    const double* x = data_of(input, shape, name);
    // The input's shape doubles as the shape of the result, so it must hold fixed lengths here and
    // no -1. With shape (n, 3) the library's gradient[3 i + axis] is element [i, axis] of the
    // row-major array, and nothing has to be rearranged.
    py::array_t<double> gradient{std::vector<py::ssize_t>(shape)};
    double* g = gradient.mutable_data();
    double e = 0.0;
    int status;
    {
        const py::gil_scoped_release release;
        status = function(x, &e, g);
    }
    check(status);
    // The second item is whatever the C function writes there. For so2w_cluster_energy_forces that
    // is the forces, with the minus sign already applied, and not the gradient.
    return py::make_tuple(e, gradient);
}

// Copies a 3 x 3n Jacobian stored column by column (element a + 3 (3 i +
// axis)) into jacobian[a, i, axis] of an array (3, n, 3).
void copy_jacobian(const double* columns, py::ssize_t atoms, double* jacobian)
{
    // Turns columns of 3 into 3 rows of 3 x atoms values, with j = 3 i + axis. For 3 atoms, the
    // element a = 1, atom 2, axis 0 has j = 6: it is read from columns[1 + 18] = columns[19] and
    // written to jacobian[9 + 6] = jacobian[15], which is [1, 2, 0] of a (3, 3, 3) array.
    for (py::ssize_t a = 0; a < 3; ++a)
        for (py::ssize_t j = 0; j < 3 * atoms; ++j) jacobian[a * 3 * atoms + j] = columns[a + 3 * j];
}

// A dipole Jacobian entry point: the dipole (3,) and its Jacobian (3, atoms, 3).
template <int (*function)(const double*, double*, double*), py::ssize_t Atoms>
py::tuple dipole_and_jacobian(const Array& geometry)
{
    // The atom count is a template argument, because unlike the energy functions the Jacobian
    // needs a buffer whose size follows from it.
    const double* x = data_of(geometry, {Atoms, 3}, "geometry");
    std::array<double, 3> dipole{};
    // Three dipole components times 3 x Atoms coordinates: 27, 54 and 81 values for 3, 6 and 9
    // atoms, the lengths the three C functions declare. The library writes column by column, so
    // its output goes to this buffer first and not directly into the NumPy array.
    std::array<double, 9 * Atoms> columns{};
    int status;
    {
        const py::gil_scoped_release release;
        status = function(x, dipole.data(), columns.data());
    }
    check(status);
    // The Python arrays are made after check, with the lock held again, so a failed call allocates
    // none of them.
    py::array_t<double> dipole_array(3);
    std::copy(dipole.begin(), dipole.end(), dipole_array.mutable_data());
    py::array_t<double> jacobian({py::ssize_t{3}, Atoms, py::ssize_t{3}});
    copy_jacobian(columns.data(), Atoms, jacobian.mutable_data());
    return py::make_tuple(dipole_array, jacobian);
}

// Gets the three dipole terms and their Jacobians in one library call and stacks the Jacobians
// along a leading term axis. The one- and two-body blocks have the full nine-atom width too, with
// zeros for atoms outside the term, so the three can be added directly.
py::tuple cluster_dipole_jacobians(const Array& cluster)
{
    const double* x = data_of(cluster, {9, 3}, "cluster");
    std::array<double, 9> dipoles{};
    std::array<std::array<double, 81>, 3> columns{};
    int status;
    {
        const py::gil_scoped_release release;
        status = so2w_cluster_dipole_jacobians(x, dipoles.data(), columns[0].data(), columns[1].data(),
                                               columns[2].data());
    }
    check(status);
    py::array_t<double> dipole_array({py::ssize_t{3}, py::ssize_t{3}});
    // The library stores component c of term t at 3 t + c, which is already the row-major order of
    // (term, component), so a plain copy is enough here while the Jacobians need a transpose.
    std::copy(dipoles.begin(), dipoles.end(), dipole_array.mutable_data());
    py::array_t<double> jacobians({py::ssize_t{3}, py::ssize_t{3}, py::ssize_t{9}, py::ssize_t{3}});
    // A term's block holds 3 x 9 x 3 = 81 values, so term t starts at 81 t: at 0, 81 and 162 of
    // the 243 values.
    for (std::size_t t = 0; t < 3; ++t) copy_jacobian(columns[t].data(), 9, jacobians.mutable_data() + 81 * t);
    return py::make_tuple(dipole_array, jacobians);
}

// The thread count of a batch call: None (or 0) for the default count.
int threads_argument(const std::optional<int>& threads) { return threads.value_or(0); }

// Evaluates a whole batch in one call, with the library writing into the two NumPy arrays
// directly. Its layouts energies[3 k + t] and dipoles[9 k + 3 t + c] are the row-major orders of
// (N, 3) and (N, 3, 3).
py::tuple evaluate(const Array& clusters, const std::optional<int>& threads)
{
    const double* x = data_of(clusters, {-1, 9, 3}, "clusters");
    // The count comes from the array itself, after data_of has confirmed three dimensions, so it
    // always agrees with the number of geometries behind x.
    const py::ssize_t count = clusters.shape(0);
    py::array_t<double> energies({count, py::ssize_t{3}});
    py::array_t<double> dipoles({count, py::ssize_t{3}, py::ssize_t{3}});
    double* e = energies.mutable_data();
    double* d = dipoles.mutable_data();
    int status;
    {
        const py::gil_scoped_release release;
        // The optional thread count is a plain C++ value by now, so it can be read with the
        // interpreter lock released.
        status = so2w_evaluate_batch_threads(static_cast<std::size_t>(count), x, e, d, threads_argument(threads));
    }
    check(status);
    return py::make_tuple(energies, dipoles);
}

// Works as evaluate does, for the total energy and the forces: forces[27 k + 3 i + axis] of the
// library is element [k, i, axis] of the (N, 9, 3) array, so no value is moved after the call.
py::tuple cluster_energy_forces_batch(const Array& clusters, const std::optional<int>& threads)
{
    const double* x = data_of(clusters, {-1, 9, 3}, "clusters");
    const py::ssize_t count = clusters.shape(0);
    py::array_t<double> energies(count);
    py::array_t<double> forces({count, py::ssize_t{9}, py::ssize_t{3}});
    double* e = energies.mutable_data();
    double* f = forces.mutable_data();
    int status;
    {
        const py::gil_scoped_release release;
        status = so2w_cluster_energy_forces_batch_threads(static_cast<std::size_t>(count), x, e, f,
                                                          threads_argument(threads));
    }
    check(status);
    return py::make_tuple(energies, forces);
}

// Splits the flat record of one geometry into the two arrays that evaluate returns for a batch,
// without the leading N.
py::tuple evaluate_configuration(const Array& cluster)
{
    const double* x = data_of(cluster, {9, 3}, "cluster");
    double record[12];
    int status;
    {
        const py::gil_scoped_release release;
        status = so2w_evaluate_configuration(x, record);
    }
    check(status);
    py::array_t<double> energies(3);
    py::array_t<double> dipoles({py::ssize_t{3}, py::ssize_t{3}});
    // Entries 0 to 2 of the record are the energies and entries 3 to 11 the dipoles, three
    // components per term, which is the row order of the (3, 3) array.
    std::copy(record, record + 3, energies.mutable_data());
    std::copy(record + 3, record + 12, dipoles.mutable_data());
    return py::make_tuple(energies, dipoles);
}

py::array_t<double> read_configurations(const std::string& path, const std::optional<int>& threads)
{
    const int asked = threads_argument(threads);
    // The reader takes an unsigned count. A negative number has to be refused before the cast,
    // which would turn -1 into a huge thread count.
    if (asked < 0) throw py::value_error("threads must be 0 or more, not " + std::to_string(asked));
    std::vector<double> geometries;
    {
        const py::gil_scoped_release release;
        // This calls the C++ interface, so a failure arrives as an exception and not as a status
        // for check. Unwinding leaves the block first, which takes the interpreter lock back
        // before pybind11 turns the exception into a Python one.
        geometries = so2w::read_cluster_geometries(path, static_cast<unsigned>(asked));
    }
    // One geometry is 9 atoms x 3 coordinates = 27 doubles, so 54 values make two clusters.
    const auto count = static_cast<py::ssize_t>(geometries.size() / 27);
    py::array_t<double> clusters({count, py::ssize_t{9}, py::ssize_t{3}});
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. With no geometries the result is simply an array of shape (0, 9, 3).
    if (count > 0) std::memcpy(clusters.mutable_data(), geometries.data(), geometries.size() * sizeof(double));
    return clusters;
}

// Writes the results file of energies (N, 3) and dipoles (N, 3, 3) as the
// program writes it, whole or not at all.
void write_results(const std::string& path, const Array& energies, const Array& dipoles)
{
    // Takes the two arrays in the shapes evaluate returns them, so the output of evaluate can be
    // passed on unchanged.
    const double* e = data_of(energies, {-1, 3}, "energies");
    const py::ssize_t count = energies.shape(0);
    // The dipoles are checked against the count found in energies, not against -1. Two arrays of
    // different length are refused here, before the loop below would read beyond the shorter one.
    const double* d = data_of(dipoles, {count, 3, 3}, "dipoles");
    std::vector<double> records(static_cast<std::size_t>(count) * 12);
    for (py::ssize_t k = 0; k < count; ++k) {
        // Each record is 12 values, energies first and then dipoles, the order of
        // so2w_evaluate_configuration. Geometry k = 1 fills records[12] to [14] with energies and
        // records[15] to [23] with dipoles.
        std::copy(e + 3 * k, e + 3 * k + 3, &records[12 * k]);
        std::copy(d + 9 * k, d + 9 * k + 9, &records[12 * k + 3]);
    }
    // From here on only the C++ copy in records is used, so the lock can stay released to the end
    // of the function. It is taken back when the scope ends, also when the writer throws.
    const py::gil_scoped_release release;
    so2w::write_results_file(path, records);
}

// A Python function as the library's extra term: called with the geometry
// (atoms, 3) in the library's atom order, it returns (energy, gradient
// (atoms, 3), dipole (3,)). The interpreter lock is taken for each call, so
// the term may be called from the library's threads; the first exception it
// raises is kept and raised again when the library returns.
struct PythonTerm {
    // Holds a reference to the Python function. The struct has to be created and destroyed with
    // the interpreter lock held, since both change the reference count; with_extra_term keeps it
    // outside its released block for that reason.
    py::object function;
    // Null until a call fails. It is both the stored exception and the sign to the following calls
    // that they should give up at once.
    std::exception_ptr failure;
};

// Adapts the library's C callback to a Python call. The user pointer is the PythonTerm that
// with_extra_term keeps on its stack for the whole library call. A return of 0 means success with
// no Jacobian supplied, and -1 makes the library call fail.
int call_python_term(void* user, size_t coordinates, const double* geometry, double* energy, double* gradient,
                     double* dipole, double* /*dipole_jacobian*/)
{
    auto& term = *static_cast<PythonTerm*>(user);
    // Taken before term.failure is looked at, because the lock also orders the library's threads:
    // two of them cannot read and set the failure at the same moment. It can be obtained only
    // because with_extra_term has released it; a worker thread would otherwise wait for a caller
    // that is itself waiting for the worker.
    const py::gil_scoped_acquire acquire;
    // Once one call has failed the whole run is lost, so calls still arriving from other threads
    // return without running Python, and the first exception is not overwritten.
    if (term.failure) return -1;
    try {
        const auto atoms = static_cast<py::ssize_t>(coordinates / 3);
        // The function gets its own copy of the geometry. It may keep or change the array without
        // touching the library's buffer, which is const and belongs to the library.
        Array positions({atoms, py::ssize_t{3}});
        std::copy(geometry, geometry + coordinates, positions.mutable_data());
        const py::tuple result = term.function(positions);
        if (result.size() != 3) throw py::value_error("the extra term must return (energy, gradient, dipole)");
        *energy = result[0].cast<double>();
        // The converted arrays are held in named variables because data_of returns a pointer into
        // them; the copies below need them alive.
        const Array g = result[1].cast<Array>();
        const Array d = result[2].cast<Array>();
        // data_of confirms (atoms, 3) before the copy, and atoms x 3 equals coordinates, so the
        // copy reads exactly the array: 9 values for the monomer and 27 for the cluster.
        std::copy_n(data_of(g, {atoms, 3}, "the extra term's gradient"), coordinates, gradient);
        std::copy_n(data_of(d, {3}, "the extra term's dipole"), 3, dipole);
        // Zero also states that dipole_jacobian was not filled, which makes the library form it by
        // central differences of the dipole where it asks for one.
        return 0;
    } catch (...) {
        // An exception must not travel through the library's C interface or out of one of its
        // threads. It is stored and replaced by a negative return, and with_extra_term raises it
        // again on the calling thread.
        term.failure = std::current_exception();
        return -1;
    }
}

// Runs a vibrations entry point with the interpreter lock released, the
// Python term (if any) as its extra term; raises what the term raised, or
// the library's error.
template <class Call>
void with_extra_term(const py::object& extra, Call&& call)
{
    // The term lives here, outside the released block, so it outlasts each callback, and its
    // Python reference is dropped with the lock held.
    PythonTerm term{extra, nullptr};
    const bool has_term = !extra.is_none();
    int status;
    {
        const py::gil_scoped_release release;
        // Without a Python function the library gets NULL for both the callback and its user
        // pointer, so the surface is evaluated without an extra term and without taking the
        // interpreter lock.
        status = call(has_term ? &call_python_term : nullptr, has_term ? &term : nullptr);
    }
    // This comes before check on purpose. A failing term also makes the library return SO2W_ERROR,
    // and testing the status first would hide the Python exception, with its type and traceback,
    // behind the library's general error.
    if (term.failure) std::rethrow_exception(term.failure);
    check(status);
}

// The three unit factors, the masses (or NULL) and the atom count of a
// geometry (3, 3) or (9, 3).
py::ssize_t vibration_atoms(const Array& geometry)
{
    // The number of dimensions is tested first, so shape(1) and shape(0) are read only from a
    // two-dimensional array. A dimer geometry (6, 3) is refused, as the vibration functions handle
    // 3 or 9 atoms.
    if (geometry.ndim() != 2 || geometry.shape(1) != 3 || (geometry.shape(0) != 3 && geometry.shape(0) != 9))
        throw py::value_error("geometry must have shape (3, 3) (the monomer) or (9, 3) (the cluster), not " +
                              shape_text(std::vector<py::ssize_t>(geometry.shape(), geometry.shape() + geometry.ndim())));
    return geometry.shape(0);
}

const double* masses_of(const std::optional<Array>& masses, py::ssize_t atoms)
{
    // The pointer refers to the array inside the optional, so the caller has to keep masses alive
    // through the library call. An array of the wrong length raises ValueError here.
    return masses ? data_of(*masses, {atoms}, "masses") : nullptr;
}

// What so2w_harmonic_analysis gives, by name; "intensities" is None and
// "intensities_omitted" the library's line when the intensities are left out.
py::dict harmonic(const Array& geometry, const Array& units, const std::optional<Array>& masses, double step,
                  int stencil, double stationary_gradient, const py::object& extra)
{
    // Collects the library's outputs in plain vectors, then copies the used part of each into
    // NumPy arrays once the number of vibrations is known. C++ buffers can be written with the
    // lock released, and the extra term can still take the lock during the call.
    const py::ssize_t atoms = vibration_atoms(geometry);
    const py::ssize_t n = 3 * atoms;
    const double* u = data_of(units, {3}, "units");
    const double* m = masses_of(masses, atoms);
    // The sizes are the library's upper bounds, 3 N or 3 N x 3 N, because the number of vibrations
    // depends on the geometry and is known only after the call. For the cluster n is 27 and the
    // matrices hold 729 values.
    std::vector<double> wavenumbers(n), intensities(n), reduced_masses(n), modes(n * n), eigenvalues(n),
        displacements(n * n), gradient(n);
    std::size_t vibrations = 0;
    double energy = 0.0;
    double largest_gradient = 0.0;
    int flags = 0;
    with_extra_term(extra, [&](so2w_extra_term term, void* user) {
        return so2w_harmonic_analysis(static_cast<std::size_t>(atoms), geometry.data(), u, m, step, stencil,
                                      stationary_gradient, term, user, &vibrations, wavenumbers.data(),
                                      intensities.data(), reduced_masses.data(), modes.data(), eigenvalues.data(),
                                      displacements.data(), &energy, gradient.data(), &largest_gradient, &flags);
    });
    // For a stationary non-linear geometry this is 3 N - 6, so 3 for the monomer and 21 for the
    // cluster; the entries behind it in the vectors are not results and are cut off below.
    const auto v = static_cast<py::ssize_t>(vibrations);
    const auto first = [v](const std::vector<double>& values) {
        return py::array_t<double>(v, values.data());
    };
    const bool omitted = (flags & SO2W_HARMONIC_NO_INTENSITIES) != 0;
    py::object reason = py::none();
    if (omitted) {
        std::array<char, 512> text{};
        // The flag tells that the intensities are missing but not why, so the reason is asked for
        // separately at the same geometry. The library cuts a longer line to the 512 bytes and
        // ends it with a NUL, which py::str relies on.
        check(so2w_intensities_omitted(static_cast<std::size_t>(atoms), geometry.data(), text.data(), text.size()));
        reason = py::str(text.data());
    }
    py::dict result;
    result["wavenumbers"] = first(wavenumbers);
    // The library marks left-out intensities with NaN; Python gets None instead. Both branches are
    // wrapped in py::object because the conditional needs one common type.
    result["intensities"] = omitted ? py::object(py::none()) : py::object(first(intensities));
    result["reduced_masses"] = first(reduced_masses);
    // The library stores 3 N values per vibration, one vibration after another, so the first v x 3
    // N values are the used ones and row k is vibration k with its atoms and axes in order.
    result["modes"] = py::array_t<double>({v, atoms, py::ssize_t{3}}, modes.data());
    result["displacements"] = py::array_t<double>({v, atoms, py::ssize_t{3}}, displacements.data());
    // Unlike the arrays above this one keeps its full length n, since the eigenvalues of the
    // projected-out motions are reported too.
    result["projected_eigenvalues"] = py::array_t<double>(n, eigenvalues.data());
    result["energy"] = energy;
    result["gradient"] = py::array_t<double>({atoms, py::ssize_t{3}}, gradient.data());
    result["largest_gradient"] = largest_gradient;
    // The library's bits name the exception, while the dictionary names the normal case, so these
    // two are inverted. Flags of 0 give stationary and rotations_projected both True; flags of 3
    // give both False. The linear bit below is passed on as it is.
    result["stationary"] = (flags & SO2W_HARMONIC_NOT_STATIONARY) == 0;
    result["rotations_projected"] = (flags & SO2W_HARMONIC_ROTATIONS_KEPT) == 0;
    result["linear"] = (flags & SO2W_HARMONIC_LINEAR) != 0;
    result["intensities_omitted"] = reason;
    return result;
}

// What so2w_anharmonic gives, by name: per-mode arrays of the m modes, m x m
// matrices, and the resonances as a list of (kind, i, j, k, gap, coupling).
py::dict anharmonic(const Array& geometry, const Array& units, const std::optional<Array>& masses, double step,
                    int stencil, double stationary_gradient, double anharmonic_step, const py::object& extra)
{
    // Follows the same plan as harmonic: buffers of the largest size, one library call with the
    // lock released, then copies cut to the m modes.
    const py::ssize_t atoms = vibration_atoms(geometry);
    const py::ssize_t n = 3 * atoms;
    const double* u = data_of(units, {3}, "units");
    const double* m = masses_of(masses, atoms);
    // Inside this function the name harmonic is this vector and hides the function of the same
    // name above.
    std::vector<double> harmonic(n), fundamentals(n), overtones(n), combinations(n * n), x(n * n);
    std::vector<int> flags(n);
    double zero_point = 0.0;
    double zero_point_constant = 0.0;
    std::size_t modes = 0;
    std::size_t evaluations = 0;
    // At most every pair of modes against every third mode.
    const auto capacity = static_cast<std::size_t>(n * n * n);
    // Receives the number of resonances found, which is not limited by the capacity; the library
    // writes only those that fit.
    std::size_t count = 0;
    std::vector<int> kinds(capacity);
    // Three mode indices per resonance, so resonance r occupies 3 r to 3 r + 2. The capacity is 9
    // x 9 x 9 = 729 for the monomer and 27 x 27 x 27 = 19683 for the cluster.
    std::vector<std::size_t> indices(3 * capacity);
    std::vector<double> gaps(capacity), couplings(capacity);
    with_extra_term(extra, [&](so2w_extra_term term, void* user) {
        return so2w_anharmonic(static_cast<std::size_t>(atoms), geometry.data(), u, m, step, stencil,
                               stationary_gradient, anharmonic_step, term, user, &modes, harmonic.data(),
                               fundamentals.data(), overtones.data(), combinations.data(), x.data(), &zero_point,
                               flags.data(), &zero_point_constant, &evaluations, capacity, &count, kinds.data(),
                               indices.data(), gaps.data(), couplings.data());
    });
    const auto v = static_cast<py::ssize_t>(modes);
    const auto first = [v](const std::vector<double>& values) { return py::array_t<double>(v, values.data()); };
    // Column by column in the library: element (i, j) at i + m j, symmetric for x, and
    // combinations (i, j) = (j, i), so the row-major view is the same matrix.
    const auto matrix = [v](const std::vector<double>& values) {
        // The library packs the matrix with a stride of m, not 3 N, so its values are the first m
        // x m of the buffer: for a monomer with 3 modes, the first 9 of 81.
        return py::array_t<double>({v, v}, values.data());
    };
    py::list resonant, unreliable, resonances;
    for (py::ssize_t i = 0; i < v; ++i) {
        resonant.append(py::bool_((flags[i] & SO2W_ANHARMONIC_RESONANT) != 0));
        unreliable.append(py::bool_((flags[i] & SO2W_ANHARMONIC_UNRELIABLE) != 0));
    }
    // Indexed by the library's kind number, so the order must stay that of the SO2W_RESONANCE_
    // constants 0, 1 and 2. A new kind in the header needs a name here as well.
    static constexpr const char* kind_names[] = {"fermi_one", "fermi_two", "darling_dennison"};
    // The smaller of the two numbers is the count of entries actually written, which keeps the
    // loop inside the buffers. The indices are passed on 0-based, so they address the per-mode
    // arrays of the result directly.
    for (std::size_t r = 0; r < std::min(count, capacity); ++r)
        resonances.append(py::make_tuple(kind_names[kinds[r]], indices[3 * r], indices[3 * r + 1],
                                         indices[3 * r + 2], gaps[r], couplings[r]));
    py::dict result;
    result["harmonic"] = first(harmonic);
    result["fundamentals"] = first(fundamentals);
    result["overtones"] = first(overtones);
    result["combinations"] = matrix(combinations);
    result["x"] = matrix(x);
    result["zero_point"] = zero_point;
    result["zero_point_constant"] = zero_point_constant;
    result["resonances"] = resonances;
    result["resonant"] = resonant;
    result["unreliable"] = unreliable;
    result["evaluations"] = evaluations;
    return result;
}

py::tuple dynamics(const Array& geometry, const Array& units, const std::optional<Array>& masses,
                   const py::object& extra, double time_step_fs, std::size_t steps, std::size_t record_every,
                   double temperature_k, int sampling, std::uint64_t seed, std::size_t trajectories, int threads)
{
    // Works out how many records each trajectory gives, allocates the arrays for them and lets the
    // library fill them in place. A Python extra term may be called from several library threads
    // here; the interpreter lock then lets one of these calls run at a time.
    const py::ssize_t atoms = vibration_atoms(geometry);
    const double* u = data_of(units, {3}, "units");
    const double* m = masses_of(masses, atoms);
    // Tested before the division below, where a zero would be an integer division by zero.
    if (record_every == 0) throw py::value_error("record_every must be at least 1");
    // Step 0 is recorded too, hence the added 1, and the library insists on exactly this number.
    // With 1000 steps and a record every 10 there are 101 records; 1005 steps give 101 as well,
    // the last one at step 1000.
    const std::size_t records = steps / record_every + 1;
    const auto shape = std::vector<py::ssize_t>{static_cast<py::ssize_t>(trajectories),
                                                static_cast<py::ssize_t>(records), 3};
    // The library's index 3 (records k + r) + e is the row-major position of [k, r, e] in this
    // shape, so no rearranging follows.
    py::array_t<double> energies(shape);
    py::array_t<double> dipoles(shape);
    double* e = energies.mutable_data();
    double* d = dipoles.mutable_data();
    with_extra_term(extra, [&](so2w_extra_term term, void* user) {
        return so2w_sampled_dynamics(static_cast<std::size_t>(atoms), geometry.data(), u, m, term, user,
                                     time_step_fs, steps, record_every, temperature_k, sampling, seed, trajectories,
                                     threads, records, e, d);
    });
    return py::make_tuple(energies, dipoles);
}

py::tuple ir_spectrum(const Array& dipoles, double time_step_fs, int correction, double temperature_k)
{
    // Both leading lengths are free. They are read from the array below, once its three dimensions
    // are confirmed.
    const double* d = data_of(dipoles, {-1, -1, 3}, "dipoles");
    const auto series = static_cast<std::size_t>(dipoles.shape(0));
    const auto records = static_cast<std::size_t>(dipoles.shape(1));
    // The library requires P / 2 + 1 points, with P the smallest power of two that is at least
    // twice the number of records. For 1000 records that is 2048 / 2 + 1 = 1025, and for 3 records
    // 8 / 2 + 1 = 5. With fewer than two records the arrays are empty, and the status of the
    // library call decides.
    const std::size_t points = records < 2 ? 0 : std::bit_ceil(2 * records) / 2 + 1;
    py::array_t<double> wavenumbers(static_cast<py::ssize_t>(points));
    py::array_t<double> intensities(static_cast<py::ssize_t>(points));
    double resolution = 0.0;
    double* w = wavenumbers.mutable_data();
    double* i = intensities.mutable_data();
    int status;
    {
        const py::gil_scoped_release release;
        status = so2w_corrected_ir_spectrum(series, records, d, time_step_fs, correction, temperature_k, points, w, i,
                                            &resolution);
    }
    check(status);
    return py::make_tuple(wavenumbers, intensities, resolution);
}

}  // namespace

// Runs once, when Python first imports the extension, and the name here must match that of the
// built extension file. The lambdas below bind a C function as a template argument together with
// its shapes and the argument name for messages, so those shapes are the place to change when a C
// array length changes.
PYBIND11_MODULE(_so2w, m)
{
    m.doc() = "The compiled part of so2w; use the package so2w.";

    // Translators run newest first, so the subclasses come after their base.
    const auto& error = py::register_exception<so2w::Error>(m, "Error", PyExc_RuntimeError);
    // The third argument makes the Python class a subclass of Error, which itself derives from
    // RuntimeError. A Python caller can therefore catch Error for library failures of any of these
    // kinds; ValueError and MemoryError from check stay outside it.
    py::register_exception<so2w::InputOutputError>(m, "InputOutputError", error.ptr());
    py::register_exception<so2w::LimitStop>(m, "LimitStop", error.ptr());
    py::register_exception<so2w::ParameterError>(m, "ParameterError", error.ptr());

    m.def(
        "set_parameter_root", [](const std::string& root) { check(so2w_set_parameter_root(root.c_str())); },
        py::arg("root"),
        "Chooses the directory that takes the place of \"../weights/\". Raises so2w.Error once the root is "
        "fixed, which is when a network set has first been loaded from it successfully.");
    // The text is copied into a std::string, which pybind11 turns into a Python str, so Python
    // holds no pointer into the library.
    m.def(
        "parameter_root", [] { return std::string(so2w_parameter_root()); },
        "The parameter root in use, ending in '/'. Asking does not fix it.");

    m.def("version", [] { return std::string(so2w_version()); },
          "The version of the library, \"major.minor.patch\".");
    // A count outside 0 to 1024 is refused by the library with SO2W_INVALID_ARGUMENT, which check
    // raises as ValueError.
    m.def(
        "set_threads", [](int threads) { check(so2w_set_threads(threads)); }, py::arg("threads"),
        "Sets the thread count of the batch functions when a call names none; 0 gives back the default "
        "(SO2W_NUM_THREADS, or every CPU of the process).");
    m.def(
        "threads",
        [] {
            int threads = 0;
            check(so2w_threads(&threads));
            return threads;
        },
        "The thread count the batch functions use when a call names none. Raises so2w.Error when "
        "SO2W_NUM_THREADS holds something other than a whole number from 0 to 1024.");

    // The first step of the one-body chain: its result (3,) feeds fi_so2 or pes_so2, and the
    // result of fi_so2 feeds energy_so2. The function f goes from the geometry to the energy in
    // one call and gives the same bits.
    m.def("so2_distance_variables", [](const Array& g) {
        return transform<so2w_so2_distance_variables>(g, {3, 3}, "geometry", {3});
    }, py::arg("geometry"), "exp(-r) of the pairs (S, O1), (S, O2), (O1, O2) of a monomer geometry (3, 3).");
    m.def("fi_so2", [](const Array& v) { return transform<so2w_fi_so2>(v, {3}, "v", {3}); }, py::arg("v"),
          "The monomer invariant vector (3,) of the distance variables (3,).");
    m.def("f", [](const Array& g) { return energy<so2w_f>(g, {3, 3}, "geometry"); }, py::arg("geometry"),
          "The one-body energy of a monomer geometry S, O1, O2 (3, 3).");
    m.def("pes_so2", [](const Array& v) { return energy<so2w_pes_so2>(v, {3}, "v"); }, py::arg("v"),
          "The one-body energy from the distance variables (3,).");
    m.def("energy_so2", [](const Array& p) { return energy<so2w_energy_so2>(p, {3}, "p"); }, py::arg("p"),
          "The one-body energy from the invariant vector (3,).");

    // Six atoms have 6 x 5 / 2 = 15 pairs, which fixes the output length and the input length of
    // fi_so3h2 and pes2b_so3h2.
    m.def("so3h2_distance_variables", [](const Array& g) {
        return transform<so2w_so3h2_distance_variables>(g, {6, 3}, "geometry", {15});
    }, py::arg("geometry"), "1/r of the 15 atom pairs of a dimer geometry (6, 3), in pair order.");
    m.def("fi_so3h2", [](const Array& v) { return transform<so2w_fi_so3h2>(v, {15}, "v", {58}); }, py::arg("v"),
          "The dimer invariant vector (58,) of the distance variables (15,).");
    m.def("f2b", [](const Array& g) { return energy<so2w_f2b>(g, {6, 3}, "geometry"); }, py::arg("geometry"),
          "The two-body energy of a dimer geometry S, O1, O2, O, H, H (6, 3): the network output / 1000.");
    m.def("pes2b_so3h2", [](const Array& v) { return energy<so2w_pes2b_so3h2>(v, {15}, "v"); }, py::arg("v"),
          "The two-body energy from the distance variables (15,): the network output / 1000.");
    // The factor matters when levels are compared: this result divided by 1000 corresponds to what
    // f2b and pes2b_so3h2 return.
    m.def("energy2b_so3h2", [](const Array& p) { return energy<so2w_energy2b_so3h2>(p, {58}, "p"); },
          py::arg("p"), "The network output of the two-body energy (not divided by 1000) from the invariants (58,).");

    // Nine atoms have 9 x 8 / 2 = 36 pairs; the invariants computed from them by fi_so4h4 are the
    // 727 values energy3b_so4h4 takes.
    m.def("so4h4_distance_variables", [](const Array& g) {
        return transform<so2w_so4h4_distance_variables>(g, {9, 3}, "geometry", {36});
    }, py::arg("geometry"), "1/r of the 36 atom pairs of a cluster geometry (9, 3), in pair order.");
    m.def("fi_so4h4", [](const Array& v) { return transform<so2w_fi_so4h4>(v, {36}, "v", {727}); },
          py::arg("v"), "The trimer invariant vector (727,) of the distance variables (36,).");
    m.def("f3b", [](const Array& g) { return energy<so2w_f3b>(g, {9, 3}, "geometry"); }, py::arg("geometry"),
          "The three-body energy of a cluster geometry (9, 3): the network output / 1000.");
    m.def("pes3b_so4h4", [](const Array& v) { return energy<so2w_pes3b_so4h4>(v, {36}, "v"); }, py::arg("v"),
          "The three-body energy from the distance variables (36,): the network output / 1000.");
    m.def("energy3b_so4h4", [](const Array& p) { return energy<so2w_energy3b_so4h4>(p, {727}, "p"); },
          py::arg("p"),
          "The network output of the three-body energy (not divided by 1000) from the invariants (727,).");

    // A network input array of n rows and k columns, stored column by column,
    // is the C-ordered array (k, n): row k is the input of network k.
    m.def("so2_dipole_inputs", [](const Array& g) {
        // The C function writes row i of network k at i + 5 k, which is element [k, i] of a (2, 5)
        // array, so 10 values fit without a transpose.
        return transform<so2w_so2_dipole_inputs>(g, {3, 3}, "geometry", {2, 5});
    }, py::arg("geometry"), "The inputs (2, 5) of the two one-body dipole networks for a monomer geometry.");
    m.def("dms_so2", [](const Array& g) { return transform<so2w_dms_so2>(g, {3, 3}, "geometry", {3}); },
          py::arg("geometry"), "The one-body dipole (3,) of a monomer geometry, in the frame of its coordinates.");
    // Takes the array so2_dipole_inputs returns. The two outputs are still in the molecule's own
    // frame, so they cannot be compared directly with the three components of dms_so2.
    m.def("dipole_so2", [](const Array& x) { return transform<so2w_dipole_so2>(x, {2, 5}, "inputs", {2}); },
          py::arg("inputs"), "The outputs (body-frame x, z) of the one-body dipole networks on inputs (2, 5).");

    m.def("so3h2_dipole_inputs", [](const Array& g) {
        // Three networks with 19 inputs each account for the 57 values the C function writes.
        return transform<so2w_so3h2_dipole_inputs>(g, {6, 3}, "geometry", {3, 19});
    }, py::arg("geometry"), "The inputs (3, 19) of the three two-body dipole networks for a dimer geometry.");
    m.def("dms2b_so3h2", [](const Array& g) { return transform<so2w_dms2b_so3h2>(g, {6, 3}, "geometry", {3}); },
          py::arg("geometry"), "The two-body dipole (3,) of a dimer geometry, in the frame of its coordinates.");
    m.def("dipole2b_so3h2", [](const Array& x) {
        return transform<so2w_dipole2b_so3h2>(x, {3, 19}, "inputs", {3});
    }, py::arg("inputs"), "The outputs (body-frame x, y, z) of the two-body dipole networks on inputs (3, 19).");

    m.def("so4h4_dipole_inputs", [](const Array& g) {
        // Three networks with 43 inputs each account for the 129 values the C function writes.
        return transform<so2w_so4h4_dipole_inputs>(g, {9, 3}, "geometry", {3, 43});
    }, py::arg("geometry"), "The inputs (3, 43) of the three three-body dipole networks for a cluster geometry.");
    m.def("dms3b_so4h4", [](const Array& g) { return transform<so2w_dms3b_so4h4>(g, {9, 3}, "geometry", {3}); },
          py::arg("geometry"), "The three-body dipole (3,) of a cluster geometry, in the frame of its coordinates.");
    m.def("dipole3b_so4h4", [](const Array& x) {
        return transform<so2w_dipole3b_so4h4>(x, {3, 43}, "inputs", {3});
    }, py::arg("inputs"), "The outputs (body-frame x, y, z) of the three-body dipole networks on inputs (3, 43).");

    m.def("evaluate_configuration", &evaluate_configuration, py::arg("cluster"),
          "The terms of one cluster geometry (9, 3) as the program writes them, bit for bit: energies (3,) of "
          "the one-, two- and three-body terms and their dipoles (3, 3), one row per term.");
    // The thread count can be given by keyword only, so a second positional argument is rejected.
    m.def("evaluate", &evaluate, py::arg("clusters"), py::kw_only(), py::arg("threads") = py::none(),
          "The terms of N cluster geometries (N, 9, 3), each as evaluate_configuration gives it: "
          "energies (N, 3) and dipoles (N, 3, 3), [k, term] and [k, term, component]. Runs on `threads` "
          "threads, on the default count (threads()) when None or 0; the results do not depend on it.");
    m.def("f_grad", [](const Array& g) { return energy_and_gradient<so2w_f_grad>(g, {3, 3}, "geometry"); },
          py::arg("geometry"), "The one-body energy of a monomer geometry (3, 3) and its gradient (3, 3).");
    m.def("pes_so2_grad", [](const Array& v) { return energy_and_gradient<so2w_pes_so2_grad>(v, {3}, "v"); },
          py::arg("v"), "The one-body energy and its gradient (3,) with respect to the distance variables (3,).");
    m.def("energy_so2_grad", [](const Array& p) { return energy_and_gradient<so2w_energy_so2_grad>(p, {3}, "p"); },
          py::arg("p"), "The one-body energy and its gradient (3,) with respect to the invariant vector (3,).");
    m.def("f2b_grad", [](const Array& g) { return energy_and_gradient<so2w_f2b_grad>(g, {6, 3}, "geometry"); },
          py::arg("geometry"), "The two-body energy of a dimer geometry (6, 3) and its gradient (6, 3).");
    m.def("pes2b_so3h2_grad", [](const Array& v) {
        return energy_and_gradient<so2w_pes2b_so3h2_grad>(v, {15}, "v");
    }, py::arg("v"), "The two-body energy and its gradient (15,) with respect to the distance variables (15,).");
    // Energy and gradient are both on the scale of the raw network output here, while f2b_grad and
    // pes2b_so3h2_grad give both divided by 1000.
    m.def("energy2b_so3h2_grad", [](const Array& p) {
        return energy_and_gradient<so2w_energy2b_so3h2_grad>(p, {58}, "p");
    }, py::arg("p"), "The two-body network output (not divided by 1000) and its gradient (58,) over the invariants.");
    m.def("f3b_grad", [](const Array& g) { return energy_and_gradient<so2w_f3b_grad>(g, {9, 3}, "geometry"); },
          py::arg("geometry"), "The three-body energy of a cluster geometry (9, 3) and its gradient (9, 3).");
    m.def("pes3b_so4h4_grad", [](const Array& v) {
        return energy_and_gradient<so2w_pes3b_so4h4_grad>(v, {36}, "v");
    }, py::arg("v"), "The three-body energy and its gradient (36,) with respect to the distance variables (36,).");
    m.def("energy3b_so4h4_grad", [](const Array& p) {
        return energy_and_gradient<so2w_energy3b_so4h4_grad>(p, {727}, "p");
    }, py::arg("p"),
          "The three-body network output (not divided by 1000) and its gradient (727,) over the invariants.");

    // The template arguments carry both the C function and the atom count, so the function is
    // registered directly, without a lambda to supply a shape.
    m.def("dms_so2_jacobian", &dipole_and_jacobian<so2w_dms_so2_jacobian, 3>, py::arg("geometry"),
          "The one-body dipole (3,) of a monomer geometry (3, 3) and its Jacobian (3, 3, 3): "
          "[a, atom, axis] = d dipole[a] / d geometry[atom, axis].");
    m.def("dms2b_so3h2_jacobian", &dipole_and_jacobian<so2w_dms2b_so3h2_jacobian, 6>, py::arg("geometry"),
          "The two-body dipole (3,) of a dimer geometry (6, 3) and its Jacobian (3, 6, 3): "
          "[a, atom, axis] = d dipole[a] / d geometry[atom, axis].");
    m.def("dms3b_so4h4_jacobian", &dipole_and_jacobian<so2w_dms3b_so4h4_jacobian, 9>, py::arg("geometry"),
          "The three-body dipole (3,) of a cluster geometry (9, 3) and its Jacobian (3, 9, 3): "
          "[a, atom, axis] = d dipole[a] / d geometry[atom, axis].");

    m.def("cluster_energy", [](const Array& c) { return energy<so2w_cluster_energy>(c, {9, 3}, "cluster"); },
          py::arg("cluster"),
          "The total energy (one-body + (two-body A + two-body B)) + three-body of a cluster geometry (9, 3), "
          "from the terms one by one.");
    // Reuses the gradient wrapper because the forces have the shape of the input; a caller wanting
    // dE/dx has to change the sign.
    m.def("cluster_energy_forces", [](const Array& c) {
        return energy_and_gradient<so2w_cluster_energy_forces>(c, {9, 3}, "cluster");
    }, py::arg("cluster"), "The total energy of a cluster geometry (9, 3) and the forces -dE/dx (9, 3) on its atoms.");
    m.def("cluster_energy_forces_batch", &cluster_energy_forces_batch, py::arg("clusters"), py::kw_only(),
          py::arg("threads") = py::none(),
          "The total energies (N,) of N cluster geometries (N, 9, 3) and their forces (N, 9, 3), through the "
          "block path; each is that of cluster_energy_forces bit for bit. Runs on `threads` threads, on the "
          "default count (threads()) when None or 0; the results do not depend on it.");
    m.def("cluster_dipole_jacobians", &cluster_dipole_jacobians, py::arg("cluster"),
          "The three dipole terms of a cluster geometry (9, 3), (3, 3) [term, component], and their Jacobians "
          "(3, 3, 9, 3) [term, component, atom, axis].");

    m.def("read_configurations", &read_configurations, py::arg("path"), py::kw_only(),
          py::arg("threads") = py::none(),
          "Every cluster geometry (N, 9, 3) of a configuration file, read as the program reads it, on "
          "`threads` threads (the default count when None or 0).");
    m.def("write_results", &write_results, py::arg("path"), py::arg("energies"), py::arg("dipoles"),
          "Writes energies (N, 3) and dipoles (N, 3, 3) as the program writes its results file, whole or "
          "not at all.");

    // The zeros for step and stationary_gradient are passed through and mean the library's
    // defaults. None for masses gives the library NULL, and None for extra leaves the surface
    // without an added term.
    m.def("harmonic", &harmonic, py::arg("geometry"), py::arg("units"), py::arg("masses") = py::none(),
          py::arg("step") = 0.0, py::arg("stencil") = 2, py::arg("stationary_gradient") = 0.0,
          py::arg("extra") = py::none(),
          "Harmonic analysis of a monomer (3, 3) or cluster (9, 3) geometry in the units (3,) stated in m, J "
          "and C m, step in length units (0: 1e-4 angstrom), stencil 2 or 4, stationary_gradient in "
          "energy / length (0: 1e-3 eV/angstrom): a dict of wavenumbers (cm^-1), intensities (km/mol, or None "
          "with intensities_omitted the reason), reduced masses (u), modes and displacements (vibrations, "
          "atoms, 3), the 3N projected eigenvalues, energy, gradient (atoms, 3), largest_gradient, "
          "stationary, rotations_projected and linear. Use so2w.vibrations.harmonic.");
    m.def("anharmonic", &anharmonic, py::arg("geometry"), py::arg("units"), py::arg("masses") = py::none(),
          py::arg("step") = 0.0, py::arg("stencil") = 2, py::arg("stationary_gradient") = 0.0,
          py::arg("anharmonic_step") = 0.0, py::arg("extra") = py::none(),
          "VPT2 at a minimum, arguments as harmonic's and anharmonic_step the displacement along the "
          "dimensionless normal coordinates (0: 0.01): a dict of harmonic, fundamentals and overtones (modes,), "
          "combinations and x (modes, modes), all cm^-1, zero_point and zero_point_constant, resonances "
          "[(kind, i, j, k, gap, coupling)], resonant and unreliable per mode, and evaluations. Use "
          "so2w.vibrations.anharmonic.");
    // No argument has a default here, so each must be given; None is still accepted for masses and
    // extra.
    m.def("dynamics", &dynamics, py::arg("geometry"), py::arg("units"), py::arg("masses"), py::arg("extra"),
          py::arg("time_step_fs"), py::arg("steps"), py::arg("record_every"), py::arg("temperature_k"),
          py::arg("sampling"), py::arg("seed"), py::arg("trajectories"), py::arg("threads"),
          "Constant-energy trajectories from points drawn from the normal modes (sampling 0 classical, 1 "
          "Wigner): energies (trajectories, records, 3) potential, kinetic, total, and dipoles "
          "(trajectories, records, 3). Use so2w.vibrations.dynamics.");
    m.def("ir_spectrum", &ir_spectrum, py::arg("dipoles"), py::arg("time_step_fs"), py::arg("correction"),
          py::arg("temperature_k"),
          "The infrared line shape of dipole series (series, records, 3), correction 0 none, 1 harmonic, 2 "
          "standard: wavenumbers (cm^-1), intensities, resolution (cm^-1). Use so2w.vibrations.ir_spectrum.");
}
